#pragma once

#include <climits>
#include <filesystem>
#include <string>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tw::test {

// Counts how often a file in a folder is replaced (an atomic write renames a
// new file over it), so a test can tell a save from a skipped one.
class Writes {
public:
    Writes(const std::filesystem::path& folder, std::string name) : name(std::move(name)) {
        fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        // The temporary file created before each rename keeps the kernel from
        // merging consecutive renames into one event.
        inotify_add_watch(fd, folder.c_str(), IN_MOVED_TO | IN_CREATE);
    }
    ~Writes() { close(fd); }
    Writes(const Writes&) = delete;
    Writes& operator=(const Writes&) = delete;

    // Replacements since the last call.
    int count() {
        int found = 0;
        alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
        for (;;) {
            ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0) return found;
            for (char* p = buffer; p < buffer + n;) {
                auto* event = reinterpret_cast<inotify_event*>(p);
                if ((event->mask & IN_MOVED_TO) && event->len && name == event->name) ++found;
                p += sizeof(inotify_event) + event->len;
            }
        }
    }

private:
    int fd;
    std::string name;
};

inline ino_t inode(const std::filesystem::path& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

}  // namespace tw::test

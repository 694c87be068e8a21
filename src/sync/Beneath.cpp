#include "sync/Beneath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "link/Requests.h"

namespace tw::LocalFiles {
namespace {

constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Walks the folders of `relative` from the root; `create` makes missing ones.
// `last` says whether the last component is walked too. Returns true when the
// walk ended at a real folder or, without `create`, at a missing one.
bool walk(const std::string& root, std::string_view relative, bool create, bool last) {
    if (!relative.empty() && !requests::isSafeRelativePath(relative)) return false;
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    std::size_t start = 0;
    bool good = true;
    while (good && start < relative.size()) {
        std::size_t slash = relative.find('/', start);
        const bool final = slash == std::string_view::npos;
        if (final && !last) break;
        std::string part(relative.substr(start, final ? std::string_view::npos : slash - start));
        if (create && ::mkdirat(fd, part.c_str(), 0755) != 0 && errno != EEXIST) {
            good = false;
            break;
        }
        int next = ::openat(fd, part.c_str(), folderFlags);
        if (next < 0) {
            // Nothing stands there: no link can lead anywhere from it.
            good = !create && errno == ENOENT;
            ::close(fd);
            return good;
        }
        ::close(fd);
        fd = next;
        start = final ? relative.size() : slash + 1;
    }
    ::close(fd);
    return good;
}

}  // namespace

bool beneath(const std::string& root, std::string_view relative) {
    return walk(root, relative, false, false);
}

int openFolderBeneath(const std::string& root, std::string_view relative) {
    if (!relative.empty() && !requests::isSafeRelativePath(relative)) return -1;
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (fd >= 0 && !relative.empty()) {
        const std::size_t slash = relative.find('/');
        const std::string part(relative.substr(0, slash));
        relative = slash == std::string_view::npos ? std::string_view() : relative.substr(slash + 1);
        const int next = ::openat(fd, part.c_str(), folderFlags);
        ::close(fd);
        fd = next;
    }
    return fd;
}

bool makeFolderBeneath(const std::string& root, std::string_view relative) {
    return walk(root, relative, true, true);
}

}  // namespace tw::LocalFiles

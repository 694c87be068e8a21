#include "platform/Trash.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <memory>
#include <optional>

#include "platform/FileHandle.h"
#include "platform/Mounts.h"

namespace tw::trash {
namespace {

constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The folder `name` below `dirFd`, made with mode 0700 when missing; -1 when
// it is missing and cannot be made, is a link, or belongs to someone else.
int ownFolder(int dirFd, const char* name) {
    if (::mkdirat(dirFd, name, 0700) != 0 && errno != EEXIST) return -1;
    const int fd = ::openat(dirFd, name, folderFlags);
    struct stat st;
    if (fd >= 0 && (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid())) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A trash folder with its "files" and "info" folders, and how it names the
// items it holds in their info files.
struct Bin {
    FileHandle files, info;
    std::string top;  // the recorded path is relative to this; empty: absolute
};

std::optional<Bin> openBin(const std::string& folder, const char* own, const std::string& top) {
    FileHandle base(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (base.get() < 0) return std::nullopt;
    FileHandle bin(ownFolder(base.get(), own));
    if (bin.get() < 0) return std::nullopt;
    Bin found;
    found.files = FileHandle(ownFolder(bin.get(), "files"));
    found.info = FileHandle(ownFolder(bin.get(), "info"));
    if (found.files.get() < 0 || found.info.get() < 0) return std::nullopt;
    found.top = top;
    return found;
}

bool sameVolume(int a, int b) {
    struct stat sa, sb;
    return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev;
}

// The home Trash when it shares the item's volume, else that volume's own.
std::optional<Bin> binFor(int dirFd, const std::string& path) {
    const std::string data = g_get_user_data_dir();
    g_mkdir_with_parents(data.c_str(), 0700);
    if (auto home = openBin(data, "Trash", ""); home && sameVolume(home->files.get(), dirFd)) return home;
    auto mount = mounts::mountHolding(path);
    if (!mount) return std::nullopt;
    const std::string own = ".Trash-" + std::to_string(::geteuid());
    auto bin = openBin(mount->point, own.c_str(), mount->point);
    if (!bin || !sameVolume(bin->files.get(), dirFd)) return std::nullopt;
    return bin;
}

// "name", then "name.2.ext" and so on, the number before the first dot.
std::string numbered(const std::string& name, int n) {
    if (n == 1) return name;
    const std::size_t dot = name.find('.', 1);
    if (dot == std::string::npos) return name + "." + std::to_string(n);
    return name.substr(0, dot) + "." + std::to_string(n) + name.substr(dot);
}

std::string infoText(const std::string& recorded) {
    std::unique_ptr<char, decltype(&g_free)> escaped(g_uri_escape_string(recorded.c_str(), "/", FALSE),
                                                     &g_free);
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    return std::string("[Trash Info]\nPath=") + escaped.get() + "\nDeletionDate=" + date + "\n";
}

}  // namespace

bool moveToTrash(const std::string& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    GError* error = nullptr;
    gboolean done = g_file_trash(file, nullptr, &error);
    if (error) g_error_free(error);
    g_object_unref(file);
    return done;
}

bool moveToTrashAt(int dirFd, const std::string& name, const std::string& path) {
    auto bin = binFor(dirFd, path);
    if (!bin) return false;
    std::string recorded = path;
    if (!bin->top.empty() && bin->top != "/" && path.starts_with(bin->top + "/"))
        recorded = path.substr(bin->top.size() + 1);
    const std::string text = infoText(recorded);
    for (int n = 1; n < 10'000; ++n) {
        const std::string slot = numbered(name, n);
        const std::string infoName = slot + ".trashinfo";
        // The info file claims the name first, as every trash user does.
        FileHandle info(
            ::openat(bin->info.get(), infoName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (info.get() < 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        if (!writeOnce(info.get(), bytesOf(text))) {
            ::unlinkat(bin->info.get(), infoName.c_str(), 0);
            return false;
        }
        if (renameNoReplace(dirFd, name.c_str(), bin->files.get(), slot.c_str())) return true;
        const int failure = errno;
        ::unlinkat(bin->info.get(), infoName.c_str(), 0);
        if (failure != EEXIST) return false;
    }
    return false;
}

}  // namespace tw::trash

#include "files/Beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "files/PathRules.h"

namespace tw::LocalFiles {
namespace {

constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Walks the folders of `relative` from the open root `rootFd` (not taken
// over); `create` makes missing ones. `last` says whether the last component
// is walked too. Returns true when the walk ended at a real folder or, without
// `create`, at a missing one.
bool walk(int rootFd, std::string_view relative, bool create, bool last) {
    if (!relative.empty() && !isSafeRelativePath(relative)) return false;
    int fd = rootFd < 0 ? -1 : ::fcntl(rootFd, F_DUPFD_CLOEXEC, 0);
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

bool walk(const std::string& root, std::string_view relative, bool create, bool last) {
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool good = walk(fd, relative, create, last);
    if (fd >= 0) ::close(fd);
    return good;
}

// One component at a time, no link followed, the last one opened with `flags`.
int openWalking(int rootFd, std::string_view relative, int flags) {
    int fd = ::fcntl(rootFd, F_DUPFD_CLOEXEC, 0);
    while (fd >= 0 && !relative.empty()) {
        const std::size_t slash = relative.find('/');
        const std::string part(relative.substr(0, slash));
        relative = slash == std::string_view::npos ? std::string_view() : relative.substr(slash + 1);
        const int next = ::openat(fd, part.c_str(), relative.empty() ? flags | O_NOFOLLOW : folderFlags);
        ::close(fd);
        fd = next;
    }
    return fd;
}

}  // namespace

bool beneath(const std::string& root, std::string_view relative) {
    return walk(root, relative, false, false);
}

int openFolderBeneath(const std::string& root, std::string_view relative) {
    if (!relative.empty() && !isSafeRelativePath(relative)) return -1;
    const int rootFd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0) return -1;
    const int fd = openWalking(rootFd, relative, folderFlags);
    ::close(rootFd);
    return fd;
}

bool makeFolderBeneath(const std::string& root, std::string_view relative) {
    return walk(root, relative, true, true);
}

bool makeFolderBeneath(int rootFd, std::string_view relative) {
    return walk(rootFd, relative, true, true);
}

namespace {

// openat2(2) with `resolve` on top of staying below the folder.
int openResolving(int rootFd, std::string_view relative, int flags, std::uint64_t resolve) {
    if (!relative.empty() && !isSafeRelativePath(relative)) {
        errno = EINVAL;
        return -1;
    }
    const std::string path = relative.empty() ? std::string(".") : std::string(relative);
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | resolve;
    for (int attempt = 0; attempt < 8; ++attempt) {
        const long fd = ::syscall(SYS_openat2, rootFd, path.c_str(), &how, sizeof how);
        if (fd >= 0) return static_cast<int>(fd);
        // EAGAIN: a rename elsewhere raced the walk; the kernel asks for another try.
        if (errno != EAGAIN) break;
    }
    if (errno != ENOSYS) return -1;
    return openWalking(rootFd, relative, flags | O_CLOEXEC);
}

}  // namespace

int openBeneath(int rootFd, std::string_view relative, int flags) {
    return openResolving(rootFd, relative, flags, 0);
}

int openWithoutLinks(int rootFd, std::string_view relative, int flags) {
    return openResolving(rootFd, relative, flags, RESOLVE_NO_SYMLINKS);
}

}  // namespace tw::LocalFiles

#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "platform/Bytes.h"

namespace tw {

// Closes a descriptor when it goes out of scope.
class FileHandle {
public:
    explicit FileHandle(int fd = -1) : fd(fd) {}
    ~FileHandle() { reset(); }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    FileHandle(FileHandle&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    FileHandle& operator=(FileHandle&& other) noexcept {
        if (this != &other) {
            reset();
            fd = std::exchange(other.fd, -1);
        }
        return *this;
    }
    int get() const { return fd; }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }

private:
    int fd;
};

// One write() of all the bytes, retried when a signal interrupts it; true
// only when it took them all.
inline bool writeOnce(int fd, std::span<const std::uint8_t> data) {
    ssize_t n;
    do {
        n = ::write(fd, data.data(), data.size());
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(data.size());
}

// One read(), retried when a signal interrupts it.
inline ssize_t readSome(int fd, std::uint8_t* into, std::size_t count) {
    ssize_t n;
    do {
        n = ::read(fd, into, count);
    } while (n < 0 && errno == EINTR);
    return n;
}

// Up to `count` bytes, fewer only at the file's end; -1 when a read failed.
inline ssize_t readUpTo(int fd, std::uint8_t* into, std::size_t count) {
    std::size_t got = 0;
    while (got < count) {
        const ssize_t n = readSome(fd, into + got, count - got);
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

// rename() relative to folder descriptors (AT_FDCWD for plain paths) that
// fails with errno EEXIST when the target exists. File systems without an
// exclusive rename (NFS, some FUSE) get a check of the target first.
inline bool renameNoReplace(int fromDir, const char* from, int toDir, const char* to) {
    if (::renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // No exclusive rename here: the window between check and rename is the best such a volume allows.
    struct stat st;
    if (::fstatat(toDir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::renameat(fromDir, from, toDir, to) == 0;
}

// A new file in the folder that has no name yet; -1 where the file system
// has none such. It is gone with its last descriptor unless it is named.
inline int openUnnamed(int folder, mode_t mode) {
    return ::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
}

// Names a file opened by openUnnamed() in the folder, never replacing
// anything: fails with errno EEXIST when something stands at the name.
inline bool nameUnnamed(int fd, int folder, const char* name) {
    // Through the descriptor's entry under /proc: naming the descriptor itself takes a privilege.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return ::linkat(AT_FDCWD, self.c_str(), folder, name, AT_SYMLINK_FOLLOW) == 0;
}

}  // namespace tw

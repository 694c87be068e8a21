#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Our layer over the kernel's mount table (/proc/self/mountinfo): which mount
// holds a path, what kind of file system it is, and a way to resolve a path
// that may lie on a dead network share without hanging the caller.
namespace tw::mounts {

struct Mount {
    std::string point;    // where it is mounted, unescaped
    std::string type;     // file-system type, e.g. "ext4", "nfs4", "fuse.sshfs"
    std::string source;   // e.g. "/dev/sda1", "server:/export"
    std::string options;  // the super-block options, comma-separated
};

// The mounts of a mountinfo text in the kernel's order; malformed lines are skipped.
std::vector<Mount> parse(std::string_view mountinfo);

// Where the mount table is read from; "/proc/self/mountinfo" unless set.
void setTableFile(std::filesystem::path file);

// The current mount table; empty when it cannot be read.
std::vector<Mount> table();

// The mount holding an absolute path whose symbolic links are already
// resolved: the longest mount point that is the path or a folder above it;
// among equal mount points the one listed last (mounted on top).
std::optional<Mount> mountOf(const std::vector<Mount>& mounts, std::string_view resolvedPath);

// nfs, nfs4, cifs, smb3, smbfs, 9p, afs, ceph, fuse.sshfs, davfs.
bool isNetworkType(std::string_view type);

// Whether names on such a mount are told apart by letter case: vfat, msdos and
// exfat never; CIFS when it talks POSIX or Unix extensions and was not mounted
// with "nocase"; everything else does.
bool caseSensitive(const Mount& mount);

// An absolute path without "." or ".." components or repeated "/", made
// without touching the file system (relative paths start at the working folder).
std::string lexicalAbsolute(std::string_view path);

// How long a check may wait for a path that may lie on a dead share.
inline constexpr std::chrono::milliseconds checkLimit{3000};

struct Resolved {
    enum class Status { ok, failed, timedOut };
    Status status = Status::failed;
    std::string path;  // the real path when ok
};

// realpath() and statvfs() of a path on a helper thread, waiting at most
// `limit`; ok when both answered (statvfs asks a network server itself, where
// a cached lookup may not). A helper stuck on a dead server is left behind; a
// later call for the same path while it is still running waits for that one
// rather than starting another.
Resolved resolveWithin(const std::string& path, std::chrono::milliseconds limit);

// The mount holding a path, resolved within checkLimit; when its share does
// not answer, the path as written is looked up instead. nullopt when the path
// is missing or no mount holds it.
std::optional<Mount> mountHolding(const std::string& path);

}  // namespace tw::mounts

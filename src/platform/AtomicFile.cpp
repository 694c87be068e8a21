/*
 * Reads and replaces whole files so that a crash cannot leave a half-written one under the real
 * name. A write goes to a uniquely named temporary file in the same folder, is flushed, and then
 * takes the target's place by rename. A process that dies before the rename leaves that temporary
 * file behind, and removeLeftoverTemporaries recognizes it by the shape of its name.
 */
#include "platform/AtomicFile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tw {
namespace {

bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // write may take only part of the data; the loop goes on with what is left.
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

constexpr std::string_view uniqueTail = "XXXXXX";

// The name of the temporary file beside `target`, before mkostemp makes it unique.
std::string temporaryName(const std::string& target) {
    return "." + target + "." + std::string(uniqueTail);
}

// "." + a file's name + "." + the six letters or digits mkostemp chose.
bool isTemporaryName(std::string_view name) {
    const std::size_t tail = uniqueTail.size() + 1;
    // The shortest match has 9 characters, such as ".a.Ab12Cd": a dot, a name of at least one
    // character, a dot and the six chosen ones.
    if (name.size() < tail + 2 || name.front() != '.' || name[name.size() - tail] != '.') return false;
    const std::string_view unique = name.substr(name.size() - uniqueTail.size());
    return std::all_of(unique.begin(), unique.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

}  // namespace

std::optional<std::string> readWholeFile(const std::filesystem::path& path) {
    // Non-blocking so that a FIFO in its place cannot hang the open; a regular file ignores it.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    // Checking the open descriptor rather than the path ensures that the file tested is the file
    // read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string out;
    // The size is only a hint for the buffer; reading goes on to the end of the file even if it
    // has grown.
    out.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

bool writeFileAtomically(const std::filesystem::path& path, std::string_view contents) {
    std::filesystem::path folder = path.parent_path();
    if (folder.empty()) folder = ".";
    std::string temp = (folder / temporaryName(path.filename().string())).string();
    // mkostemp writes the chosen name into temp, which the rename and unlink below rely on.
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    // The data must be on disk before the rename, or a power cut could leave the new name with
    // incomplete contents.
    bool ok = writeAll(fd, contents) && ::fsync(fd) == 0;
    // close stands first so that it runs even after a failed write.
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    // The rename itself reaches the disk with the folder's entry.
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

void removeLeftoverTemporaries(const std::filesystem::path& folder) {
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        // A separate error code, so that one unreadable entry does not end the loop.
        std::error_code unreadable;
        if (isTemporaryName(entry->path().filename().string()) &&
            entry->symlink_status(unreadable).type() == std::filesystem::file_type::regular)
            ::unlink(entry->path().c_str());
    }
}

}  // namespace tw

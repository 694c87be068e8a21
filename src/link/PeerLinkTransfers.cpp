#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "link/PeerLink.h"
#include "link/Requests.h"
#include "link/WireNames.h"
#include "platform/FileHandle.h"

namespace tw {
namespace {

// Opens the download's target the way a resume needs it; -1 when it cannot be
// written at `offset`. A final symbolic link is never followed.
int openForDownload(int folder, const std::string& name, std::int64_t offset) {
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (offset <= 0 ? O_TRUNC : 0);
    int fd = ::openat(folder, name.c_str(), flags, 0644);
    if (fd < 0 || offset <= 0) return fd;
    if (ftruncate(fd, offset) != 0 || lseek(fd, offset, SEEK_SET) != offset) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Where the peer's "ready" asks an upload of `size` bytes to go on from.
std::int64_t uploadStart(const Json& ready, std::int64_t size) {
    return std::clamp<std::int64_t>(jsonInt(ready, wire::key::offset, 0), 0, std::max<std::int64_t>(size, 0));
}

}  // namespace

std::optional<Json> PeerLink::download(const std::string& phonePath, const std::string& localFile,
                                       std::int64_t offset, std::string& error) {
    return download(phonePath, AT_FDCWD, localFile, offset, error);
}

std::optional<Json> PeerLink::download(const std::string& phonePath, int folder, const std::string& name,
                                       std::int64_t offset, std::string& error) {
    if (!post(requests::readRequest(phonePath, offset))) {
        error = lastErrorText;
        return std::nullopt;
    }
    return receiveDownload(folder, name, offset, error);
}

std::optional<Json> PeerLink::receiveDownload(int folder, const std::string& name, std::int64_t offset,
                                              std::string& error) {
    auto reply = receiveResponse();
    if (!reply) {
        error = lastErrorText;
        return std::nullopt;
    }
    if (std::string code = jsonError(reply); !code.empty()) {
        error = code;
        return reply;
    }
    const std::int64_t size = jsonInt(*reply, wire::key::size, -1);
    const std::int64_t base = std::max<std::int64_t>(offset, 0);
    FileHandle file(openForDownload(folder, name, offset));
    // Bytes past the announced size are never written: the file could not come out right.
    const std::int64_t room = size >= 0 ? size - base : std::numeric_limits<std::int64_t>::max();
    const Received got = receiveFileData(file.get(), room, size - base);
    file.reset();
    const bool ended = got.ended;
    if (ended && !got.writeFailed && !got.overflow && base + got.total == size) return reply;
    if (ended) {
        error = got.writeFailed ? "cannot write file" : "size mismatch";
        ::unlinkat(folder, name.c_str(), 0);
        (*reply)[wire::key::error] = got.writeFailed ? requests::code::localWrite : requests::code::size;
        return reply;
    }
    error = lastErrorText;
    // A partial file that was written without fault stays for a later resume.
    if (got.writeFailed || got.overflow) ::unlinkat(folder, name.c_str(), 0);
    return std::nullopt;
}

std::optional<Json> PeerLink::upload(const std::string& phonePath, const std::string& localFile,
                                     std::int64_t size, std::int64_t mtime, std::string& error) {
    FileHandle file(::open(localFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (file.get() < 0) {
        error = "locked";
        return Json{{wire::key::error, requests::code::localRead}};
    }
    auto reply = request(requests::writeRequest(phonePath, size, mtime));
    if (!reply) {
        error = lastErrorText;
        return std::nullopt;
    }
    if (!jsonBool(*reply, wire::key::ready)) {
        error = jsonError(reply);
        // A reply that neither accepts nor refuses must not read as a success.
        if (error.empty()) {
            error = "not ready";
            (*reply)[wire::key::error] = requests::code::notReady;
        }
        return reply;
    }
    if (!sendUpload(file.get(), *reply, size)) {
        error = lastErrorText;
        return std::nullopt;
    }
    auto second = receiveResponse();
    if (!second) {
        error = lastErrorText;
        return std::nullopt;
    }
    if (std::string code = jsonError(second); !code.empty()) error = code;
    return second;
}

bool PeerLink::sendUpload(int file, const Json& ready, std::int64_t size) {
    const std::int64_t start = uploadStart(ready, size);
    bool positioned = true;
    if (start > 0) {
        positioned = lseek(file, start, SEEK_SET) == start;
        if (positioned && onBytes) onBytes(start);
    }
    // A file that cannot be positioned sends nothing: the peer's size check tells.
    if (positioned && !sendFileData(file, size - start, size - start)) return false;
    return sendMessage(Kind::end, {});
}

bool PeerLink::sendUpload(std::span<const std::uint8_t> bytes, const Json& ready, std::int64_t size) {
    const auto start = static_cast<std::size_t>(uploadStart(ready, size));
    if (start > 0 && onBytes) onBytes(static_cast<std::int64_t>(start));
    const auto rest = bytes.subspan(std::min(start, bytes.size()));
    for (std::size_t done = 0; done < rest.size(); done += chunkSize) {
        const auto piece = rest.subspan(done, std::min(chunkSize, rest.size() - done));
        if (!sendMessage(Kind::data, piece)) return false;
        if (onBytes) onBytes(static_cast<std::int64_t>(piece.size()));
    }
    return sendMessage(Kind::end, {});
}

bool PeerLink::abandonUpload(std::int64_t size) {
    // An empty file is abandoned with a byte too many.
    const std::uint8_t extra = 0;
    if (size == 0 && !sendMessage(Kind::data, std::span(&extra, 1))) return false;
    return sendMessage(Kind::end, {});
}

void PeerLink::bye() {
    if (isOpen() && sendCipher) sendRequest(requests::byeRequest());
    close();
}

}  // namespace tw

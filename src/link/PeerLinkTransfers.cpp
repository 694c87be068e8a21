#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "link/PeerLink.h"
#include "link/Requests.h"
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

}  // namespace

std::optional<Json> PeerLink::download(const std::string& phonePath, const std::string& localFile,
                                       std::int64_t offset, std::string& error) {
    return download(phonePath, AT_FDCWD, localFile, offset, error);
}

std::optional<Json> PeerLink::download(const std::string& phonePath, int folder, const std::string& name,
                                       std::int64_t offset, std::string& error) {
    auto reply = request(requests::readRequest(phonePath, offset));
    if (!reply) {
        error = lastErrorText;
        return std::nullopt;
    }
    if (std::string code = jsonError(reply); !code.empty()) {
        error = code;
        return reply;
    }
    const std::int64_t size = jsonInt(*reply, "size", -1);
    const std::int64_t base = std::max<std::int64_t>(offset, 0);
    FileHandle file(openForDownload(folder, name, offset));
    bool writeFailed = file.get() < 0;
    bool overflow = false;  // the peer sent more than it announced
    std::int64_t total = 0;
    std::optional<Message> message;
    while ((message = receiveMessage()) && message->kind == static_cast<std::uint8_t>(Kind::data)) {
        const auto length = static_cast<std::int64_t>(message->payload.size());
        total += length;
        if (onBytes) onBytes(length);
        if (writeFailed || overflow) continue;
        // Bytes past the announced size are never written: the file could not come out right.
        if (size >= 0 && base + total > size)
            overflow = true;
        else if (!writeOnce(file.get(), message->payload))
            writeFailed = true;
    }
    file.reset();
    const bool ended = message && message->kind == static_cast<std::uint8_t>(Kind::end) && isOpen();
    if (ended && !writeFailed && !overflow && base + total == size) return reply;
    if (ended) {
        error = writeFailed ? "cannot write file" : "size mismatch";
        ::unlinkat(folder, name.c_str(), 0);
        (*reply)["error"] = writeFailed ? requests::code::localWrite : requests::code::size;
        return reply;
    }
    error = lastErrorText;
    // A partial file that was written without fault stays for a later resume.
    if (writeFailed || overflow) ::unlinkat(folder, name.c_str(), 0);
    return std::nullopt;
}

std::optional<Json> PeerLink::upload(const std::string& phonePath, const std::string& localFile,
                                     std::int64_t size, std::int64_t mtime, std::string& error) {
    FileHandle file(::open(localFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (file.get() < 0) {
        error = "locked";
        return Json{{"error", requests::code::localRead}};
    }
    auto reply = request(requests::writeRequest(phonePath, size, mtime));
    if (!reply) {
        error = lastErrorText;
        return std::nullopt;
    }
    if (!jsonBool(*reply, "ready")) {
        error = jsonError(reply);
        // A reply that neither accepts nor refuses must not read as a success.
        if (error.empty()) {
            error = "not ready";
            (*reply)["error"] = requests::code::notReady;
        }
        return reply;
    }
    const std::int64_t start =
        std::clamp<std::int64_t>(jsonInt(*reply, "offset", 0), 0, std::max<std::int64_t>(size, 0));
    bool positioned = true;
    if (start > 0) {
        positioned = lseek(file.get(), start, SEEK_SET) == start;
        if (positioned && onBytes) onBytes(start);
    }
    if (positioned) {
        Bytes block(chunkSize);
        std::int64_t p = start;
        while (p < size) {
            const auto want = static_cast<std::size_t>(std::min<std::int64_t>(chunkSize, size - p));
            const ssize_t n = readSome(file.get(), block.data(), want);
            if (n <= 0) break;
            if (!sendMessage(Kind::data, std::span(block).first(static_cast<std::size_t>(n)))) {
                error = lastErrorText;
                return std::nullopt;
            }
            p += n;
            if (onBytes) onBytes(n);
        }
    }
    if (!sendMessage(Kind::end, {})) {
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

void PeerLink::bye() {
    if (isOpen() && sendKey) {
        auto text = dumpJson(requests::byeRequest());
        if (text) sendMessage(Kind::request, bytesOf(*text));
    }
    close();
}

}  // namespace tw

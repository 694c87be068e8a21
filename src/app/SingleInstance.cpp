/*
 * Keeps one running instance per data folder with a file lock and a local socket. A launch
 * resolves its folder, then tries the lock: the holder listens on the socket, and a launch that
 * fails to get it can send the folder's path there instead. Sender and receiver compare that path
 * as plain text, so both must take it from resolveDataFolder.
 */
#include "app/SingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "storage/Store.h"

namespace tw {

namespace {

constexpr const char* showSocketName = ".show";
constexpr std::size_t maxMessage = 8192;
constexpr int messageWaitMs = 200;

std::optional<sockaddr_un> showAddress(const std::filesystem::path& folder) {
    const std::string path = (folder / showSocketName).string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path needs room for its closing NUL: a 108-byte sun_path takes at most 107 characters.
    if (path.size() >= sizeof(address.sun_path)) return std::nullopt;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

}  // namespace

// Repeated trailing slashes go too, "/data//" giving "/data", but a lone "/" stays.
std::filesystem::path resolveDataFolder(const StorePlace& place) {
    const Store transient(place);
    std::string text = transient.folder().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// The lock lasts as long as the descriptor is open, so the caller must keep it.
int takeInstanceLock(const std::filesystem::path& folder) {
    const int fd = ::open((folder / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void sendShowMessage(const std::filesystem::path& folder) {
    const auto address = showAddress(folder);
    if (!address) return;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) == 0) {
        const std::string message = folder.string();
        (void)::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
    }
    ::close(fd);
}

int listenForShowMessages(const std::filesystem::path& folder) {
    const auto address = showAddress(folder);
    if (!address) return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    ::unlink(address->sun_path);
    // Only this user may wake us; the mask is process-wide, but no other thread runs yet.
    const mode_t previous = ::umask(0177);
    // The mask leaves 0777 & ~0177 = 0600 on the socket file.
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) == 0;
    ::umask(previous);
    if (!bound || ::listen(fd, 4) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool acceptShowMessage(int listener, const std::filesystem::path& folder) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return false;
    std::string message;
    char buffer[1024];
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        // The wait applies to each read, not to the whole message. The sender's close ends the
        // loop, as do a timeout, an error or too much data.
        if (::poll(&ready, 1, messageWaitMs) <= 0) break;
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) break;
        message.append(buffer, static_cast<std::size_t>(got));
        if (message.size() > maxMessage) break;
    }
    ::close(fd);
    return message == folder.string();
}

}  // namespace tw

/*
 * Carries bytes and length-prefixed frames over one TCP socket. Outgoing frames pass from
 * sendFrame through sendFramed and sendAll, which either gathers them in the outbox or hands them
 * to sendNow; incoming ones are built by receiveFrameInto from receiveAllInto, which empties the
 * inbox before it reads the socket. The lock guards only the descriptor and the broken flag, so
 * another thread may interrupt a running transfer, while the buffers belong to the thread using
 * the link. A failed transfer closes the link and leaves its reason in lastErrorText.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "link/PeerLink.h"
#include "platform/Unicode.h"

namespace tw {

// Shared by all links; while it is 0, isSelf answers false for every address.
std::atomic<int> PeerLink::ownPort{0};

namespace {

// A call that runs out of time fails with EAGAIN, which moveAll and receiveThroughInbox take as a
// lost connection. Zero seconds means no limit.
void setTimeouts(int fd, int seconds) {
    timeval tv{};
    tv.tv_sec = seconds;
    tv.tv_usec = 0;
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Without TCP_NODELAY a small frame could wait for the acknowledgement of the one before it.
void setConnectedOptions(int fd) {
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    setTimeouts(fd, PeerLink::socketTimeoutSeconds);
}

// One attempt at one address; the connected socket, or -1.
int connectOne(const addrinfo& address, int timeoutMs) {
    // Linux has no SO_NOSIGPIPE: every send passes MSG_NOSIGNAL instead.
    int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC, address.ai_protocol);
    if (fd < 0) return -1;
    int flags = fcntl(fd, F_GETFL);
    // Non-blocking for the attempt only, so that poll and not the system's own connect timeout
    // bounds the wait.
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        ::close(fd);
        return -1;
    }
    bool connected = ::connect(fd, address.ai_addr, address.ai_addrlen) == 0;
    if (!connected && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int ready;
        do {
            ready = ::poll(&p, 1, timeoutMs);
        } while (ready < 0 && errno == EINTR);
        // A writable socket only means that the attempt has ended; SO_ERROR tells how, with 0 for
        // success.
        int pending = 0;
        socklen_t length = sizeof pending;
        connected =
            ready == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &length) == 0 && pending == 0;
    }
    // Transfers count on blocking calls: on a socket left non-blocking, a recv with nothing to
    // read would fail at once and end the link.
    if (!connected || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
        ::close(fd);
        return -1;
    }
    setConnectedOptions(fd);
    return fd;
}

}  // namespace

// A block that once held a large message is not kept for the life of the link.
void PeerLink::releaseIfLarge(MessageBlock& block) {
    if (block.capacity() > 2 * chunkSize + 64) block.release();
}

namespace {

// Moves `count` bytes through `io` (given the bytes done and the piece size) in
// pieces of at most one chunk; false when a call fails for another reason than a signal.
template <typename Io>
bool moveAll(std::size_t count, Io io) {
    // Progress follows what each call really moved, so after a short send or receive the next
    // piece starts at the exact byte. A signal repeats the same piece, and a count of 0 succeeds
    // without calling `io`.
    for (std::size_t done = 0; done < count;) {
        ssize_t n = io(done, std::min(PeerLink::chunkSize, count - done));
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (n == 0 || errno != EINTR)
            return false;
    }
    return true;
}

// Frees the whole address list on each way out of PeerLink::connect.
struct AddrInfoFree {
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

}  // namespace

PeerLink::PeerLink() = default;

// Takes over an already connected socket; the link owns it from here and closes it.
PeerLink::PeerLink(int socket) {
    setConnectedOptions(socket);
    std::lock_guard lock(fdLock);
    socketFd = socket;
}

PeerLink::~PeerLink() {
    close();
}

// Drops any earlier connection first, then tries the IPv4 addresses in the order found and keeps
// the first that connects. The timeout counts for each address, not for the whole call, and does
// not cover the name lookup.
bool PeerLink::connect(const std::string& host, int port, int timeoutMs) {
    close();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found) {
        lastErrorText = "address not found";
        return false;
    }
    std::unique_ptr<addrinfo, AddrInfoFree> list(found);
    for (const addrinfo* a = found; a; a = a->ai_next) {
        int fd = connectOne(*a, timeoutMs);
        if (fd < 0) continue;
        std::lock_guard lock(fdLock);
        socketFd = fd;
        return true;
    }
    lastErrorText = "no connection";
    return false;
}

int PeerLink::descriptor() const {
    std::lock_guard lock(fdLock);
    return socketFd;
}

// Stays true after interrupt, until close gives the descriptor up.
bool PeerLink::isOpen() const {
    return descriptor() >= 0;
}

// Wakes a transfer blocked in another thread without closing the descriptor: that thread sees its
// call fail and closes the link itself. Holding the lock keeps the shutdown from hitting a number
// that was closed and given to something else.
void PeerLink::interrupt() {
    std::lock_guard lock(fdLock);
    if (socketFd < 0) return;
    ::shutdown(socketFd, SHUT_RDWR);
    broken = true;
}

bool PeerLink::interrupted() const {
    std::lock_guard lock(fdLock);
    return broken;
}

void PeerLink::setTimeout(int seconds) {
    std::lock_guard lock(fdLock);
    if (socketFd >= 0) setTimeouts(socketFd, seconds);
}

// Resets everything tied to one connection, so the object can connect again; gathered bytes are
// dropped, not sent. The part after the lock is unguarded, so this must not run while another
// thread sends or receives; interrupt is the call for that.
void PeerLink::close() {
    {
        std::lock_guard lock(fdLock);
        if (socketFd >= 0) {
            ::close(socketFd);
            socketFd = -1;
        }
        broken = false;
    }
    sendCipher.reset();
    receiveCipher.reset();
    sent = 0;
    received = 0;
    inboxStart = inboxEnd = 0;
    outbox.clear();
}

// close leaves lastErrorText alone, so the reason outlives the connection.
void PeerLink::fail(std::string_view text) {
    lastErrorText = text;
    close();
}

bool PeerLink::sendAll(std::span<const std::uint8_t> data) {
    if (gatherings > 0) {
        // Held bytes go first to keep the order. If outboxSize were 100 with 80 held, 30 more
        // would send the 80 and hold the 30, while 150 more would send the 80 and then go out
        // directly. True for held bytes does not yet mean they were sent.
        if (outbox.size() + data.size() > outboxSize && !sendGathered()) return false;
        if (data.size() <= outboxSize) {
            outbox.insert(outbox.end(), data.begin(), data.end());
            return true;
        }
    }
    return sendNow(data);
}

bool PeerLink::sendGathered() {
    if (outbox.empty()) return true;
    const bool sentAll = sendNow(outbox);
    outbox.clear();
    return sentAll;
}

bool PeerLink::sendNow(std::span<const std::uint8_t> data) {
    int fd = descriptor();
    if (fd < 0) return false;
    if (moveAll(data.size(), [&](std::size_t done, std::size_t piece) {
            // The rest of a frame follows at once: no short segment between its pieces.
            const int more = done + piece < data.size() ? MSG_MORE : 0;
            return ::send(fd, data.data() + done, piece, MSG_NOSIGNAL | more);
        }))
        return true;
    fail("connection lost");
    return false;
}

bool PeerLink::receiveAllInto(std::uint8_t* into, std::size_t count) {
    // Descriptor and flag are read under one lock, so they describe the same moment.
    int fd = -1;
    bool stopped = false;
    {
        std::lock_guard lock(fdLock);
        fd = socketFd;
        stopped = broken;
    }
    if (fd < 0) return false;
    // An interrupted link gives nothing more, not even what already came.
    if (!stopped) {
        // If this does not cover `count`, the inbox is now empty, so the reads below cannot
        // overtake bytes that came earlier.
        const std::size_t held = std::min(count, inboxEnd - inboxStart);
        if (held > 0) std::copy_n(inbox.get() + inboxStart, held, into);
        inboxStart += held;
        if (held == count) return true;
        // What is still to come may answer what gathered.
        if (!sendGathered()) return false;
        // A large piece goes straight where it belongs.
        if ((count - held >= inboxSize ? moveAll(count - held,
                                                 [&](std::size_t done, std::size_t piece) {
                                                     return ::recv(fd, into + held + done, piece, 0);
                                                 })
                                       : receiveThroughInbox(fd, into + held, count - held)))
            return true;
    }
    fail("connection lost");
    return false;
}

// Expects an empty inbox, since each recv overwrites it from the start. Bytes beyond the request
// stay for the next call: if 4 are wanted and 10 arrive, inboxStart becomes 4, inboxEnd 10, and 6
// are held.
bool PeerLink::receiveThroughInbox(int fd, std::uint8_t* into, std::size_t count) {
    if (!inbox) inbox = std::make_unique_for_overwrite<std::uint8_t[]>(inboxSize);
    while (count > 0) {
        const ssize_t n = ::recv(fd, inbox.get(), inboxSize, 0);
        if (n <= 0) {
            if (n == 0 || errno != EINTR) return false;
            continue;
        }
        const std::size_t take = std::min(count, static_cast<std::size_t>(n));
        std::copy_n(inbox.get(), take, into);
        into += take;
        count -= take;
        inboxStart = take;
        inboxEnd = static_cast<std::size_t>(n);
    }
    return true;
}

bool PeerLink::sendFramed(MessageBlock& frame) {
    // The frame must already contain room for its prefix, or this unsigned subtraction wraps. A
    // size of 300 is written as 0, 0, 1, 44. A frame too long for the prefix is turned down with
    // the link still open.
    const std::size_t size = frame.size() - lengthSize;
    if (size > 0xffffffffu) return false;
    auto n = static_cast<std::uint32_t>(size);
    std::uint8_t* head = frame.data();
    head[0] = static_cast<std::uint8_t>(n >> 24);
    head[1] = static_cast<std::uint8_t>(n >> 16);
    head[2] = static_cast<std::uint8_t>(n >> 8);
    head[3] = static_cast<std::uint8_t>(n);
    return sendAll(frame.bytes());
}

bool PeerLink::sendFrame(std::span<const std::uint8_t> data) {
    std::copy(data.begin(), data.end(), sendBlock.prepare(lengthSize + data.size()) + lengthSize);
    const bool sentAll = sendFramed(sendBlock);
    releaseIfLarge(sendBlock);
    return sentAll;
}

bool PeerLink::receiveFrameInto(MessageBlock& body, std::size_t limit) {
    std::uint8_t prefix[4];
    if (!receiveAllInto(prefix, sizeof prefix)) return false;
    std::uint32_t n = std::uint32_t(prefix[0]) << 24 | std::uint32_t(prefix[1]) << 16 |
                      std::uint32_t(prefix[2]) << 8 | std::uint32_t(prefix[3]);
    // The length comes from the other end and is checked before any room is made for it. After a
    // bad one the next frame's start is unknown, so the link closes.
    if (n == 0 || n > limit) {
        fail("bad frame");
        return false;
    }
    // Grown as the bytes arrive: a length alone never costs its full size.
    body.shrink(0);
    for (std::size_t done = 0; done < n;) {
        // Each piece is as large as all that came before, but at least one chunk: a body of ten
        // chunks arrives as 1, 1, 2, 4 and 2.
        const std::size_t piece = std::min<std::size_t>(std::max(done, chunkSize), n - done);
        if (!receiveAllInto(body.grow(done + piece) + done, piece)) return false;
        done += piece;
    }
    return true;
}

std::optional<Bytes> PeerLink::receiveFrame(std::size_t limit) {
    if (!receiveFrameInto(receiveBlock, limit)) return std::nullopt;
    // Copied out before the shared block may be released.
    Bytes body(receiveBlock.data(), receiveBlock.data() + receiveBlock.size());
    releaseIfLarge(receiveBlock);
    return body;
}

// Host names are not looked up: apart from the two loopback forms, the host must equal an
// interface's IPv4 address as dotted text. If the interfaces cannot be listed, the answer is
// false.
bool PeerLink::isSelf(const std::string& host, int port) {
    int own = ownPort.load();
    if (own == 0 || port != own) return false;
    if (host == "127.0.0.1") return true;
    if (unicode::lowercased(host) == secondLoopbackHost) return true;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool found = false;
    for (const ifaddrs* entry = list; entry && !found; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) && host == text) found = true;
    }
    freeifaddrs(list);
    return found;
}

}  // namespace tw

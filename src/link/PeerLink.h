#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "link/LinkTypes.h"
#include "link/MessageBlock.h"
#include "platform/Bytes.h"
#include "platform/Crypto.h"
#include "platform/Json.h"

namespace tw {

// One TCP connection to a peer: length-prefixed frames, the plain hello
// exchange, AES-GCM messages numbered per direction, requests and file
// transfers. Used by one thread at a time; only isOpen() and interrupt() may
// be called from another thread. Every failure closes the link and leaves a
// short text in lastError(); nothing throws.
class PeerLink final {
public:
    // Message kinds; the wire byte is the value.
    enum class Kind : std::uint8_t { hello = 1, welcome = 2, request = 3, response = 4, data = 5, end = 6 };

    // An opened message: the kind byte as received (possibly outside Kind) and the payload.
    struct Message {
        std::uint8_t kind = 0;
        Bytes payload;
    };

    static constexpr std::array<std::uint8_t, 4> magic = {'T', 'W', 'P', 'C'};
    static constexpr std::uint8_t protocolVersion = 0x01;
    static constexpr std::size_t helloFrameSize = 70;
    static constexpr std::size_t helloFrameLimit = 128;
    static constexpr std::size_t messageFrameLimit = 67'108'864;
    // The largest piece one send or receive call moves, and the largest data message.
    static constexpr std::size_t chunkSize = 1'048'576;
    static constexpr int socketTimeoutSeconds = 60;
    // How long a computer asking to link waits while the other one's user decides.
    static constexpr int pairAnswerTimeoutSeconds = 150;

    static constexpr std::string_view keyInfo = "twsync-session";
    static constexpr std::string_view recoveryLabel = "twsync-recovery-v1";
    static constexpr std::string_view pairSalt = "twsync-pairing-v1";
    static constexpr std::string_view secondLoopbackHost = "localhost";

    // The port this computer's peer server listens on, 0 when it is not listening.
    // Written by the server's start and stop, read by isSelf() and the hello messages.
    static std::atomic<int> ownPort;

    PeerLink();
    // Wraps a socket the peer server accepted; sets the socket options.
    explicit PeerLink(int socket);
    ~PeerLink();
    PeerLink(const PeerLink&) = delete;
    PeerLink& operator=(const PeerLink&) = delete;

    // Transport and frames.
    bool connect(const std::string& host, int port, int timeoutMs);
    bool sendFrame(std::span<const std::uint8_t> data);
    std::optional<Bytes> receiveFrame(std::size_t limit);
    void close();
    bool isOpen() const;
    // Breaks the link from another thread: the owner's blocked or next send or receive fails.
    void interrupt();
    // interrupt() broke the connection, which its owner has not closed since:
    // the link is as good as closed, though isOpen() still says otherwise.
    bool interrupted() const;
    void setTimeout(int seconds);
    static bool isSelf(const std::string& host, int port);

    // Encrypted messages.
    void setKeys(const crypto::Key32& send, const crypto::Key32& receive);
    bool sendMessage(Kind kind, std::span<const std::uint8_t> payload);
    // A frame over `limit` bytes fails the link; a hello from a peer nobody
    // vouched for yet is read with a small limit.
    std::optional<Message> receiveMessage(std::size_t limit = messageFrameLimit);
    // Sends a request object and returns the decoded response object.
    std::optional<Json> request(const Json& object);
    // Sends a request object and hands the response's text to `read`, which
    // answers whether it could read it (false fails the link with "bad
    // response"). While reading, it may say that it will never look at the
    // first n bytes again (`passed(n)`), and their memory goes back at once.
    // False when no response was read.
    using PassedBytes = std::function<void(std::size_t)>;
    using ResponseReader = std::function<bool(std::string_view text, const PassedBytes& passed)>;
    bool request(const Json& object, const ResponseReader& read);
    // While one lives, what the link sends waits and goes out together when
    // the outermost one ends, when much has gathered, or before the link
    // waits on the socket for more: a few small messages in one system call.
    // Owner's thread only.
    class Gathering final {
    public:
        explicit Gathering(PeerLink& link) : link(link) { ++link.gatherings; }
        ~Gathering() {
            if (--link.gatherings == 0) link.sendGathered();
        }
        Gathering(const Gathering&) = delete;
        Gathering& operator=(const Gathering&) = delete;

    private:
        PeerLink& link;
    };

    // Sends what gathered so far, the gathering going on: work can be done
    // while the peer answers. False when the link failed.
    bool sendGathered();

    // Requests sent ahead of their answers, which the peer gives in order:
    // post() sends one without waiting, response() reads the next answer.
    bool post(const Json& object);
    std::optional<Json> response();

    // Handshake: the client half of the hello exchange. `hello` is filled only on ok.
    LinkStatus handshake(const crypto::PrivateKey& computer, const std::string& computerName, LinkMode mode,
                         std::span<const std::uint8_t> secret, std::span<const std::uint8_t> phoneKey,
                         PhoneHello& hello);
    // The 70-byte body of a plain hello, reply or refusal frame.
    static Bytes helloFrame(std::uint8_t version, std::uint8_t modeOrStatus, std::span<const std::uint8_t> id,
                            std::span<const std::uint8_t> ephemeral);
    // A plain hello, reply or refusal frame as read: the client's mode or the
    // server's status byte, the sender's id and its ephemeral public key.
    struct HelloFrame {
        std::uint8_t version = 0;
        std::uint8_t modeOrStatus = 0;
        std::array<std::uint8_t, 32> id{};
        crypto::Key32 ephemeral{};

        // The mode a client's hello asks for; nullopt for a byte that names none.
        std::optional<LinkMode> mode() const;
    };
    // The frame in a received body; nullopt unless it is 70 bytes behind the magic.
    static std::optional<HelloFrame> readHelloFrame(std::span<const std::uint8_t> body);
    // HKDF-SHA256 key material of a session; empty when the inputs are unusable.
    static Bytes deriveSession(std::span<const std::uint8_t> shared, std::span<const std::uint8_t> salt,
                               std::uint8_t mode, std::span<const std::uint8_t> clientEphemeral,
                               std::span<const std::uint8_t> serverEphemeral,
                               std::span<const std::uint8_t> clientId, std::span<const std::uint8_t> serverId,
                               std::size_t length);
    // What both sides feed the key derivation of one session.
    struct SessionInputs {
        std::span<const std::uint8_t> salt;
        std::uint8_t mode = 0;
        std::span<const std::uint8_t> clientEphemeral;
        std::span<const std::uint8_t> serverEphemeral;
        std::span<const std::uint8_t> clientId;
        std::span<const std::uint8_t> serverId;
        std::size_t length = 64;
    };
    // Agrees `ephemeral` with the other side's ephemeral key, derives the key
    // material and keys this side of the link (a client sends with the first
    // half, a server with the second). The material; nullopt when the
    // agreement fails, the link then closed with "key agreement failed".
    std::optional<Bytes> keySession(const crypto::PrivateKey& ephemeral, const SessionInputs& inputs,
                                    bool asClient);
    // A hello or welcome object and the long-term key it presents; nullopt
    // unless that key is 32 bytes whose SHA-256 is `id`. A payload that is not
    // a JSON object presents nothing.
    struct Presented {
        Json object;
        Bytes key;
    };
    static std::optional<Presented> presented(std::span<const std::uint8_t> payload,
                                              std::span<const std::uint8_t> id);
    // The "port" of a hello or welcome; 0 when absent or beyond an int.
    static int portOf(const Json& object);
    // Six digits "ddd ddd" from the first 64 bytes of key material; "" when shorter.
    static std::string recoveryCode(std::span<const std::uint8_t> okm);
    // Six digits "ddd ddd" from bytes 64 to 67 of pairing key material; "" when shorter.
    static std::string pairCode(std::span<const std::uint8_t> okm);

    // Computer pairing, client side. pairStart runs the plain hello exchange in
    // pairing mode, keys the link and returns the code to show (empty unless
    // ok); pairFinish sends the hello and waits up to pairAnswerTimeoutSeconds
    // for the welcome the other computer sends once its user accepted, filling
    // `hello` on ok.
    std::pair<LinkStatus, std::string> pairStart(const crypto::PrivateKey& computer);
    LinkStatus pairFinish(const crypto::PrivateKey& computer, const std::string& computerName,
                          PhoneHello& hello);

    // A file's bytes from the descriptor's position as data messages: pieces of
    // at most one chunk until `limit` bytes or the file's end, read ahead on a
    // helper thread when more than one piece is `expected`. A read that fails
    // ends the bytes early. The end message is the caller's. False when a send failed.
    bool sendFileData(int fd, std::int64_t expected, std::int64_t limit);
    // Data messages into the descriptor, up to the first message of another
    // kind, each written with one write call (on a helper thread when more
    // than one chunk is `expected`). Nothing more is written after a failed
    // write or once more than `room` bytes came; the messages are still read.
    struct Received {
        std::int64_t total = 0;    // payload bytes of every data message
        bool ended = false;        // an end message came and the link is open
        bool writeFailed = false;  // also when `fd` is not open
        bool overflow = false;     // more than `room` bytes came
    };
    Received receiveFileData(int fd, std::int64_t room, std::int64_t expected);

    // File transfers. `error` receives the failure's text or code and is left alone on success.
    std::optional<Json> download(const std::string& phonePath, const std::string& localFile,
                                 std::int64_t offset, std::string& error);
    // The same into `name` inside the open folder `folder`, which may be renamed meanwhile.
    std::optional<Json> download(const std::string& phonePath, int folder, const std::string& name,
                                 std::int64_t offset, std::string& error);
    // The second half of the same for a caller that posts its "read" itself: the answer and the bytes.
    std::optional<Json> receiveDownload(int folder, const std::string& name, std::int64_t offset,
                                        std::string& error);
    std::optional<Json> upload(const std::string& phonePath, const std::string& localFile, std::int64_t size,
                               std::int64_t mtime, std::string& error);
    // The second half of an upload for a caller that posts its "write" itself:
    // given the peer's `ready` answer, the file's bytes from the offset it
    // asks for and the end. The peer's final answer follows. False when the link failed.
    bool sendUpload(int file, const Json& ready, std::int64_t size);
    // The same from the file's first bytes, read ahead: all of a file as
    // large as `size`, fewer when it shrank.
    bool sendUpload(std::span<const std::uint8_t> bytes, const Json& ready, std::int64_t size);
    // Ends an upload the peer is ready for without it landing: the bytes sent
    // never add up to `size`, so the peer drops them and answers with an error.
    bool abandonUpload(std::int64_t size);
    // Sends "bye" when keyed and open, then closes; always leaves the link closed.
    void bye();

    const std::string& lastError() const { return lastErrorText; }

    // Progress of file transfers: called on the transferring thread with byte counts as they move.
    std::function<void(std::int64_t)> onBytes;

private:
    // A message laid out for sending where it lies: frame length, kind,
    // payload, room for the tag.
    static constexpr std::size_t lengthSize = 4;
    static constexpr std::size_t payloadOffset = lengthSize + 1;
    static constexpr std::size_t messageOverhead = payloadOffset + crypto::tagSize;
    // An opened message in the block it was received into.
    struct Opened {
        std::uint8_t kind = 0;
        std::span<const std::uint8_t> payload;
    };

    bool sendAll(std::span<const std::uint8_t> data);
    bool sendNow(std::span<const std::uint8_t> data);
    bool receiveAllInto(std::uint8_t* into, std::size_t count);
    // Reads into the inbox until `count` bytes for `into` came; the rest stays there.
    bool receiveThroughInbox(int fd, std::uint8_t* into, std::size_t count);
    // Fills in the length of the frame laid out in `frame` and sends it.
    bool sendFramed(MessageBlock& frame);
    // Receives a frame body into `body`, reusing its storage.
    bool receiveFrameInto(MessageBlock& body, std::size_t limit);
    static void releaseIfLarge(MessageBlock& block);
    // Seals the message laid out in `frame` (its payload in place) and sends it.
    bool sealAndSend(Kind kind, MessageBlock& frame);
    // Receives and opens one message in `frame`; the payload lives as long as the block is not reused.
    std::optional<Opened> receiveOpened(MessageBlock& frame, std::size_t limit);
    // Serializes and sends a request; false, with nothing sent, when it cannot be serialized.
    bool sendRequest(const Json& object);
    std::optional<Json> receiveResponse();
    bool receiveResponse(const ResponseReader& read);
    // The plain hello frame out and the reply in, for the client. ok with the
    // server's reply in `reply`; else the refusal's status or failed, the link closed.
    LinkStatus exchangeHelloFrames(std::span<const std::uint8_t> clientId, LinkMode mode,
                                   std::span<const std::uint8_t> ephemeralPublic, HelloFrame& reply);
    // This computer's hello message; false when it cannot be written (link left open) or sent.
    bool sendHello(const crypto::Key32& own, const std::string& computerName);
    // Fills what a welcome says of its sender into `hello`, `name` defaulting to `defaultName`.
    static void takeWelcome(const Presented& welcome, std::string_view defaultName, PhoneHello& hello);
    static crypto::Nonce nonce(std::uint64_t counter);
    int descriptor() const;
    // Records the text and closes the link.
    void fail(std::string_view text);

    mutable std::mutex fdLock;  // guards socketFd and broken
    int socketFd = -1;
    bool broken = false;  // interrupt() shut socketFd down

    // Touched only by the thread that owns the link.
    std::optional<crypto::Gcm> sendCipher;
    std::optional<crypto::Gcm> receiveCipher;
    std::uint64_t sent = 0;
    std::uint64_t received = 0;
    // Kept between the two steps of computer pairing.
    std::optional<crypto::PrivateKey> pairEphemeral;
    Bytes peerId;
    std::string lastErrorText;
    // Reused from message to message, so that a transfer does not allocate per piece.
    MessageBlock sendBlock;
    MessageBlock receiveBlock;
    // Bytes read from the socket ahead of the frame that needs them: small
    // frames following each other come in with one system call.
    static constexpr std::size_t inboxSize = 64 * 1024;
    std::unique_ptr<std::uint8_t[]> inbox;
    std::size_t inboxStart = 0;
    std::size_t inboxEnd = 0;
    // Frames waiting while the link gathers; never more than this much.
    static constexpr std::size_t outboxSize = 64 * 1024;
    int gatherings = 0;  // Gatherings alive
    std::vector<std::uint8_t> outbox;
};

}  // namespace tw

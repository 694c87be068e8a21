#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "link/PeerLink.h"
#include "platform/Crypto.h"
#include "platform/Json.h"
#include "support/DeviceStorage.h"
#include "support/Loopback.h"

namespace tw::test {

// A small stand-in for the companion app on a phone, listening on loopback:
// the server half of the hello exchange in modes 1 and 2, the welcome, and the
// request ops answered from a folder on disk. Sessions run one at a time on
// the server's own thread. Switches let tests make it refuse, lie or break.
class DeviceTestServer {
public:
    // A fault applied once, to the message the server sends at a given index
    // of a session (0 = the first message after the welcome).
    enum class Fault {
        none,
        tamper,     // one bit of the sealed message flipped
        replay,     // the previous frame sent again in its place
        skip,       // sealed under the next counter, as if one message were lost
        oversize,   // a length prefix one byte over the message limit, then nothing
        notObject,  // a response whose payload is "[]"
        stall,      // nothing more is sent; the server waits for the client to leave
        hangUp,     // the connection is closed
    };

    // What the server learned in one session.
    struct Session {
        std::string computerName;
        Bytes computerKey;
        std::string recoveryCode;
        Bytes keyMaterial;
        bool welcomed = false;
        std::vector<Json> requests;  // every request object, in order, "bye" included
    };

    explicit DeviceTestServer(std::filesystem::path storageRoot,
                              crypto::PrivateKey deviceKey = crypto::generatePrivateKey());
    ~DeviceTestServer();
    DeviceTestServer(const DeviceTestServer&) = delete;
    DeviceTestServer& operator=(const DeviceTestServer&) = delete;

    int port() const { return listener.port(); }
    crypto::Key32 publicKey() const { return crypto::publicKey(deviceKey); }

    // Mode 1 is accepted with this secret as salt; the computer is then known.
    void setPairingSecret(Bytes secret);
    // Mode 2 is accepted for this computer.
    void knowComputer(const crypto::Key32& computerPublic);
    // Every hello is refused with this status byte (0: none).
    void setRefusal(std::uint8_t status);
    // The welcome's "key" text in place of the device's own.
    void setWelcomeKey(std::optional<std::string> keyText);
    // Keys added to every welcome ("recovery", "recoveryTarget", ...).
    void setWelcomeExtras(Json extras);
    // The op is answered with this error code instead of being served; an empty code serves it again.
    void setOpError(const std::string& op, const std::string& code);
    // The op is answered with this reply instead of being served.
    void setOpReply(const std::string& op, Json reply);
    // Items added to every "tree" reply, as a device that lies about its paths would.
    void setExtraTreeItems(Json items);
    // The next session hangs up once this many file bytes of a "read" or "write" have moved.
    void setCutAfter(std::int64_t bytes);
    void setFault(Fault fault, int atMessage);
    // In the next session, `change` runs on the server's thread right after the
    // reply to the first `op` request went out, before the next request is
    // read: the device changing between two requests of the computer.
    void changeAfter(const std::string& op, std::function<void()> change);
    // In the next session, `change` runs on the server's thread during the
    // first "read" of a file that is not empty: after its first data message,
    // before the rest and the end.
    void changeDuringRead(std::function<void()> change);
    void setFreeSpace(std::optional<std::int64_t> bytes);
    void setRecoverReady(std::int64_t seconds);

    // Sessions finished or in progress, oldest first.
    std::vector<Session> sessions() const;
    // Waits until `count` sessions have ended (up to the time given); true when they have.
    bool waitForSessions(std::size_t count, int timeoutMs = 10000) const;
    // How many connections it took up before a marker connection that this
    // call makes (and closes at once) and waits for: as connections are taken
    // up in order, every one made to it before the call is counted. The
    // marker then ends as a session that sent no hello.
    std::size_t connectionsSoFar() const;

    void stop();

private:
    struct Settings {
        Bytes pairingSecret;
        std::optional<crypto::Key32> computer;
        std::uint8_t refusal = 0;
        std::optional<std::string> welcomeKey;
        Json welcomeExtras = Json::object();
        std::map<std::string, std::string> opErrors;
        std::map<std::string, Json> opReplies;
        Json extraTreeItems = Json::array();
        std::int64_t cutAfter = -1;
        Fault fault = Fault::none;
        int faultAt = 0;
        std::map<std::string, std::function<void()>> changesAfter;
        std::function<void()> changeDuringRead;
    };
    class Channel;

    void run();
    void serve(int socket);
    bool handshake(PeerLink& link, Channel& channel, const Settings& now, const DeviceStorage& files,
                   Session& session);
    bool serveRead(Channel& channel, const DeviceStorage& storage, const Json& request,
                   std::function<void()>& change);
    bool serveWrite(Channel& channel, const DeviceStorage& storage, const Json& request);
    void record(const Session& session, bool ended);
    // Appends to the session in progress without copying what it holds.
    void addRequest(const Json& request);
    // Counts moved file bytes against the session's cut; true when the link must be cut now.
    bool cutNow(std::int64_t bytes);

    const crypto::PrivateKey deviceKey;
    LoopbackListener listener;

    mutable std::mutex lock;  // guards everything below
    mutable std::condition_variable changed;
    Settings settings;
    DeviceStorage storage;
    std::vector<Session> done;
    std::vector<int> acceptedPorts;  // the client's port of each connection taken up, in order
    std::optional<Session> current;
    PeerLink* active = nullptr;
    bool stopping = false;

    std::int64_t cutLeft = -1;  // file bytes until the cut, -1 for none; touched only by the server thread

    std::thread thread;  // started last, joined by stop()
};

}  // namespace tw::test

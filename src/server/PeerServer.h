#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <semaphore>
#include <string>

#include "files/FolderScan.h"
#include "files/FolderWatch.h"
#include "link/Advertiser.h"
#include "link/PeerLink.h"
#include "link/WireNames.h"
#include "platform/Json.h"
#include "server/CallbackGate.h"
#include "server/ChangeNotices.h"
#include "server/ChangeTracking.h"
#include "server/ServerStore.h"
#include "server/SessionTable.h"
#include "server/SharedFolderWatches.h"
#include "server/SharedPaths.h"
#include "storage/Records.h"
#include "storage/ReportRecords.h"
#include "storage/Store.h"

namespace tw {

struct SessionState;

// A computer asking to link: the name it sent and the six-digit code that
// both screens show.
struct LinkRequest {
    std::string name;
    std::string code;
};

// This computer's listener for other computers running the application: it
// accepts their connections, lets linked computers work inside the folders
// they keep in sync with this one, asks the user about computers that want to
// link, and tells linked computers when those folders change here.
//
// Hold it in a std::shared_ptr: its threads keep it alive while they run.
// The GUI thread must not call start() or stop(): both block.
class PeerServer final : public std::enable_shared_from_this<PeerServer> {
public:
    // How the server reports and asks, handed over once by start(). Each runs
    // on a connection thread with no lock of the server held; any may be
    // empty; none runs once stop() has returned, and none may call stop().
    struct Callbacks {
        // A computer asks to link: blocks until the user answers (true for
        // yes) or the cancel check (asked every 0.25 s) turns true.
        std::function<bool(const LinkRequest&, const std::function<bool()>& cancelled)> onLinkRequest;
        // Returns at once.
        std::function<void(const SyncEvent&)> onEvent;
        // A linked computer changed a folder it keeps in sync here; returns promptly.
        std::function<void(const std::string& deviceId)> onRemoteChanged;
        // A computer was linked or its shared folders changed; returns at once.
        std::function<void()> onDevicesChanged;
        // The status line of a linked computer in session here; returns at once.
        std::function<void(const std::string& deviceId, const std::string& text)> onPeerState;
    };

    static constexpr int firstPort = wire::firstPort;
    static constexpr int lastPort = wire::lastPort;
    static constexpr int maxConnections = SessionTable::maxConnections;

    // The server's waits; tests shorten them.
    struct Timings {
        std::chrono::milliseconds noticeQuiet{2000};  // a local change rests this long before its notice
        // Changes this soon after a computer's session may be echoes of its own writes.
        std::chrono::milliseconds echoWindow{10'000};
        std::chrono::milliseconds networkPoll{60'000};  // network folders are scanned this often
    };

    explicit PeerServer(Store& store);
    PeerServer(Store& store, Timings timings);
    PeerServer(const PeerServer&) = delete;
    PeerServer& operator=(const PeerServer&) = delete;

    // Blocks briefly: listens, advertises, starts the threads and watches the
    // shared folders. Once only: does nothing when started before, and
    // without a free port it stays stopped.
    void start(Callbacks callbacks);
    // Blocks for up to about 6 s: ends everything start() began. When it
    // returns no callback runs, and none will; nor will the server reach the
    // store again, which its owner may then destroy.
    void stop();

    // The listening port while running, else 0.
    int port() const { return listenPort.load(); }
    // "changed" notices a peer answered, and "changed" requests received.
    int changedSent() const;
    int changedReceived() const;

    // The application's short version, the "app" value of the welcome.
    static std::string appVersion();

    // The cancel check of link prompts and notices: true once the server is
    // gone or stopping. Holds the server weakly.
    std::function<bool()> stopRequested();

private:
    friend struct PeerServerProbe;  // the tests' window on the private parts

    // Lifecycle and sessions.
    void acceptLoop();
    void serve(int socket, const std::string& peerHost);
    // A connection up to its welcome: the session's device record, or nullopt
    // when the connection is to close.
    std::optional<Phone> admit(PeerLink& link, int socket, const std::string& peerHost);
    // Asks the user about a computer that wants to link and stores it on yes.
    // `socket` is the asking computer's connection, watched for hanging up.
    std::optional<Phone> linkComputer(const PeerLink::Presented& hello, const std::string& code,
                                      const std::string& peerHost, int socket);
    bool sendWelcome(PeerLink& link);
    // Requests until the peer leaves, then the session's bookkeeping and status line.
    void runSession(PeerLink& link, Phone& phone);
    // Calls an installed callback unless stop() closed the gate.
    template <class... Args>
    void callBack(const std::function<void(Args...)>& callback, const auto&... args) {
        if (callback) gate.pass([&] { callback(args...); });
    }

    // Requests of a session: false ends the session. `session` is carried
    // from one request to the next.
    bool handle(PeerLink& link, Phone& phone, SessionState& session, const std::string& op,
                const Json& request);
    // The device is still a linked computer.
    bool linked(const Phone& phone) const;
    // One activity line about `path` of a linked computer.
    void report(const Phone& phone, const std::string& text, EventIcon icon, const std::string& path);
    // Watches the folders the stored computers keep in sync here.
    void updateWatches();

    ServerStore store;  // closed by stop(), after the gate
    const Timings timings;
    Callbacks callbacks;  // set by start() before any thread of the server exists
    CallbackGate gate;    // closed by stop()
    std::atomic<int> listenPort{0};
    std::atomic<int> listenFd{-1};
    std::unique_ptr<Advertiser> advertiser;  // written by start() and stop() only
    std::atomic<int> changedReceivedCount{0};

    // Each keeps its own lock; none is taken while another is held.
    const SharedPaths paths{store};
    SessionTable sessions;
    ChangeTracking tracking{timings.echoWindow, [this] { notices.wake(); }};
    SharedFolderWatches watches{tracking, store};
    ChangeNotices notices{store, tracking, sessions, timings.noticeQuiet};

    std::binary_semaphore acceptDone{0};
    std::binary_semaphore notifyDone{0};
};

}  // namespace tw

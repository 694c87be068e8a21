#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "files/FolderScan.h"
#include "files/FolderWatch.h"
#include "link/Advertiser.h"
#include "link/PeerLink.h"
#include "link/Requests.h"
#include "platform/FileHandle.h"
#include "platform/Json.h"
#include "server/CallbackGate.h"
#include "storage/Records.h"
#include "storage/Store.h"
#include "sync/SyncRecords.h"

namespace tw {

// A computer asking to link: the name it sent and the six-digit code that
// both screens show.
struct LinkRequest {
    std::string name;
    std::string code;
};

// A request path as the server acts on it: the shared folder holding it,
// opened when the request was checked, and the path below that folder ("" for
// the folder itself). Every file operation resolves the path from the held
// folder at the moment it acts, never by the path's text.
struct SharedPlace {
    FileHandle root;
    std::string rootPath;
    std::string rel;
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

    static constexpr int firstPort = 52611;
    static constexpr int lastPort = 52630;
    static constexpr int maxConnections = 6;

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
    // returns no callback runs, and none will.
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

    // Shared-folder path rules. The shared list is the stored record's, the
    // given record's own only when the store no longer holds it.
    static std::string normal(const std::string& path);
    static std::string resolved(const std::string& path);
    // The folder above a path, a view into it: "/" above "/a" and above "/"
    // itself, "" above a bare name.
    static std::string_view parentOf(std::string_view path);
    bool allowed(const Phone& phone, const std::string& path) const;
    // The shared place of a path the device may reach; nullopt when it may not.
    std::optional<SharedPlace> place(const Phone& phone, const std::string& path) const;
    std::optional<std::string> rootOf(const Phone& phone, const std::string& path) const;
    std::string relOf(const Phone& phone, const std::string& path) const;
    std::string folderOf(const Phone& phone, const std::string& path) const;

    // Folder listings: a whole shared tree, and the folder picker's levels.
    // False when a folder or an entry below could not be read (its items are missing).
    static bool walk(const std::string& root, const std::string& relative,
                     std::vector<requests::TreeItem>& items);
    // How a listing of an open folder ended: whole, with a folder or entry it
    // could not read, or stopped because its reply could never be sent.
    enum class Walked { whole, unreadable, tooLarge };
    static Walked walkOpen(int folder, std::vector<requests::TreeItem>& items);
    static Json roots();
    static Json children(const std::string& path);
    static Json folderItem(const std::string& path, const std::string& name, bool probe);
    static bool hasSubfolders(const std::string& path);
    static const std::set<std::string>& protectedFolders();

    // {"error": code, "message": text, or the code when the text is empty}.
    static Json error(std::string_view code, std::string_view text = {});

private:
    friend struct PeerServerProbe;  // the tests' window on the private parts

    // Lifecycle and sessions.
    void acceptLoop();
    void serve(int socket, const std::string& peerHost);
    // A connection up to its welcome: the session's device record, or nullopt
    // when the connection is to close.
    std::optional<Phone> admit(PeerLink& link, int socket, const std::string& peerHost);
    // A slot for a new connection: when all are taken, the oldest connection
    // still short of its hello gives up its own. False when none comes free.
    bool takeSlot(int socket);
    // Ends the connections that have not completed their hello in time.
    void expireGreetings();
    void helloDone(int socket);
    // Asks the user about a computer that wants to link and stores it on yes.
    // `socket` is the asking computer's connection, watched for hanging up.
    std::optional<Phone> linkComputer(const PeerLink::Presented& hello, const std::string& code,
                                      const std::string& peerHost, int socket);
    bool sendWelcome(PeerLink& link);
    // Requests until the peer leaves, then the session's bookkeeping and status line.
    void runSession(PeerLink& link, Phone& phone);
    void addLink(const std::shared_ptr<PeerLink>& link);
    void removeLink(const PeerLink& link);
    bool stopping() const;
    // Calls an installed callback unless stop() closed the gate.
    template <class... Args>
    void callBack(const std::function<void(Args...)>& callback, const auto&... args) {
        if (callback) gate.pass([&] { callback(args...); });
    }

    // The shared folders of the stored record, the given record's own when none is stored.
    std::vector<SharedFolder> sharedOf(const Phone& phone) const;
    // Two paths name one place: the same text, or on a volume that ignores
    // letter case, texts that differ only in case.
    static bool samePlace(const std::string& a, const std::string& b);

    // Requests of a session: false ends the session.
    bool handle(PeerLink& link, Phone& phone, const std::string& op, const Json& request);
    // The device is still a linked computer.
    bool linked(const Phone& phone) const;
    // Sends one reply; one too large for a message goes as a failure reply instead.
    bool reply(PeerLink& link, const Json& object);
    // The same for a reply already written as its text.
    bool replyText(PeerLink& link, std::string_view text);
    static constexpr std::string_view tooLargeText = "too large";
    // One activity line about `path` of a linked computer.
    void report(const Phone& phone, const std::string& text, EventIcon icon, const std::string& path);

    // File operations inside the shared folders; each ends handle's call.
    // `path` names the item in replies, lines and the change tracking; `at` is where it is.
    bool serveTree(PeerLink& link, const Phone& phone, const SharedPlace& at, const std::string& path);
    bool serveRead(PeerLink& link, const Phone& phone, const SharedPlace& at, const std::string& path,
                   const Json& request);
    bool serveWrite(PeerLink& link, const Phone& phone, const SharedPlace& at, const std::string& raw,
                    const std::string& path, const Json& request);
    bool serveMkdir(PeerLink& link, const Phone& phone, const SharedPlace& at, const std::string& path);
    bool serveMove(PeerLink& link, const Phone& phone, const SharedPlace& at, const std::string& path,
                   const Json& request);
    bool serveDelete(PeerLink& link, const Phone& phone, const SharedPlace& at, const std::string& path);

    // Change tracking.
    void updateWatches();
    void touch(const std::string& id, const std::string& path);
    bool isTouched(const std::string& id, const std::string& p) const;  // lock held
    void folderChanged(const std::string& key, const std::vector<std::string>& paths, bool full, bool scan);
    void networkLoop();
    // One pass of the network poll over the watched folders; `snapshots` is
    // the poll's own memory of their last scans.
    void pollNetwork(std::map<std::string, Listing>& snapshots);
    // Whether a lower-cased standardized path lies in a watched folder whose
    // volume ignores letter case; such paths are compared lower-cased.
    bool inFoldedFolder(const std::string& lowered) const;  // lock held
    void wakeNotifier();

    // Change notices.
    void notifyLoop();
    void notify(const std::string& id);

    Store& store;
    const Timings timings;
    Callbacks callbacks;  // set by start() before any thread of the server exists
    CallbackGate gate;    // closed by stop()
    std::atomic<int> listenPort{0};
    std::atomic<int> listenFd{-1};
    std::unique_ptr<Advertiser> advertiser;  // written by start() and stop() only

    mutable std::mutex lock;  // guards every field below up to the notify pair
    bool stopFlag = true;
    bool started = false;
    int running = 0;
    int changedSentCount = 0;
    int changedReceivedCount = 0;
    std::map<const PeerLink*, std::shared_ptr<PeerLink>> links;
    std::map<int, std::int64_t> greeting;  // sockets short of their hello -> accepted at (monotonic ms)
    std::int64_t helloLimitMs = 60'000;    // from accept to a completed hello
    std::map<std::string, int> activeSessions;
    std::map<std::string, std::int64_t> lastSession;
    std::map<std::string, std::int64_t> dirtyPeers;
    std::map<std::string, std::set<std::string>> touched;
    std::map<std::string, std::set<std::string>> touchedDirs;
    std::map<std::string, std::unique_ptr<FolderWatch>> watches;
    std::map<std::string, std::set<std::string>> watchOwners;
    std::set<std::string> watchEvents;
    std::set<std::string> foldedKeys;  // watch keys on volumes that ignore letter case
    std::condition_variable slotFree;  // with `lock`: a connection thread ended

    std::mutex notifyMutex;  // guards notifyFlag
    std::condition_variable notifyWake;
    bool notifyFlag = false;

    std::binary_semaphore acceptDone{0};
    std::binary_semaphore notifyDone{0};
};

}  // namespace tw

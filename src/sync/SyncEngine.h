#pragma once

#include <pthread.h>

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
#include <vector>

#include "files/FolderScan.h"
#include "files/FolderWatch.h"
#include "link/LinkTypes.h"
#include "link/PeerLink.h"
#include "platform/Crypto.h"
#include "storage/Records.h"
#include "storage/ReportRecords.h"
#include "storage/Store.h"

namespace tw {

// The one sync thread of the application. Each pass brings the folder
// watches in line with the stored pairs, exchanges with every device that is
// due (one exchange at a time, under `session`), looks for idle phones that
// ask for attention and tells forgotten computers that no pairs remain; then
// it sleeps until woken or 15 s pass and lets local changes settle for 2 s.
// Other threads only mark things and wake it.
//
// The GUI thread must not call the calls marked "blocks" below.
class SyncEngine final {
public:
    using RecoveryRequest =
        std::function<bool(const Phone&, const std::string& code, bool folder, const std::function<bool()>&)>;
    using LinkBody = std::function<void(PeerLink*, LinkStatus)>;

    // How the engine reports and asks, handed over once by start(). Each runs
    // on the sync thread; any may be empty. The four reporting ones hand their
    // data on (to the GUI thread) and return at once; onRecoveryRequest blocks
    // until the user answers, until its cancel check (asked every 0.25 s)
    // turns true, or for at most 120 s, and answers false unless the user confirmed.
    struct Callbacks {
        std::function<void(const SyncEvent&)> onEvent;
        std::function<void(const std::string& deviceId, const std::string& text)> onPhoneState;
        // After each run of a pair.
        std::function<void(const std::string& pairId, const PairState&)> onPairState;
        // At most every 250 ms per pair; `active` false once its transfers ended.
        std::function<void(const PairProgress&)> onPairProgress;
        RecoveryRequest onRecoveryRequest;
    };

    // The engine's waits; tests shorten them.
    struct Timings {
        std::chrono::milliseconds passWait{15'000};    // the longest sleep between passes
        std::chrono::milliseconds quiet{2000};         // local changes rest this long before a pass
        std::chrono::milliseconds quietLimit{30'000};  // ... but hold it back no longer than this
        // A linked computer with pairs is exchanged with again after this.
        std::chrono::milliseconds computerEvery{60'000};
        std::chrono::milliseconds sessionWait{60'000};  // withPhone's wait for the exchange in progress
    };

    explicit SyncEngine(Store& store);
    SyncEngine(Store& store, Timings timings);
    // Stops the engine and joins its thread: blocks until the exchange in progress has let go.
    ~SyncEngine();
    SyncEngine(const SyncEngine&) = delete;
    SyncEngine& operator=(const SyncEngine&) = delete;

    // Starts the sync thread with its callbacks, once; later calls do nothing.
    // A stopped engine is never started again: its thread ends before its first pass.
    void start(Callbacks callbacks);
    // Final: asks the thread to end, wakes it and breaks the link of the
    // exchange in progress. Returns at once.
    void stop();
    // Blocks: waits up to the timeout for the thread's loop to end (after
    // which no callback runs); the outcome is not reported.
    void waitFinished(std::chrono::milliseconds timeout);

    // Every linked computer is exchanged with on the next pass (phones with pairs always are).
    void syncNow();
    // A linked computer reported a change in one of its folders.
    void remoteChanged(const std::string& deviceId);
    // Before a device is removed: a computer is told on the next pass that no pairs remain.
    void forget(const Phone& phone);

    // Blocks: lends the caller a connected link for one short conversation,
    // exclusive with exchanges: the body gets the link and ok, or nullptr and
    // the failure (busy when no exchange let go within 60 s). The link is
    // valid only in the body, which runs on the calling thread.
    void withPhone(const Phone& phone, const LinkBody& body);

    // What the sync thread is doing and how many passes it finished: lets
    // tests act at a known point of the loop instead of after a guessed pause.
    enum class Activity { passing, waitingForWake, waitingForQuiet };
    struct Progress {
        Activity activity = Activity::passing;
        int passes = 0;
    };
    Progress progress() const;

private:
    static void* threadMain(void* engine);
    void run();
    void pass(const crypto::PrivateKey& key);
    void updateWatches(const std::vector<Pair>& pairs);
    void waitForWake();
    void waitForQuiet();
    void wakeUp();
    bool stopping();
    std::function<bool()> cancelCheck();
    void phoneState(const std::string& deviceId, const std::string& text);

    // Device exchange.
    void syncPhone(const crypto::PrivateKey& key, const Phone& phone, const std::vector<Pair>& pairs);
    void exchange(PeerLink& link, const Phone& phone, const std::vector<Pair>& pairs);
    bool runPair(PeerLink& link, const Phone& phone, const Pair& pair);
    // Connects and keys `link` as one more session with a linked computer; false when it cannot.
    bool openExtraSession(PeerLink& link, const std::string& phoneId);
    bool mustRescan(const Pair& pair, std::int64_t now);
    bool sendPairs(PeerLink& link, const Phone& phone);
    bool announceNoPairs(const crypto::PrivateKey& key, const Phone& phone);
    void recover(PeerLink& link, const Phone& phone, const PhoneHello& hello);

    Store& store;
    const Timings timings;

    std::timed_mutex session;  // held for the whole of one device exchange or withPhone body

    std::optional<pthread_t> thread;  // set once by start(), on the owner's thread

    mutable std::mutex wakeLock;  // guards wakeFlag and progressNow; the thread sleeps on `wake` with it
    std::condition_variable wake;
    bool wakeFlag = false;  // a wake-up was requested since the last wait
    Progress progressNow;

    Callbacks callbacks;  // set by start() before the thread exists; read by the thread only

    std::mutex stateLock;   // guards stopFlag
    bool stopFlag = false;  // never cleared

    std::binary_semaphore finished{0};  // released once when the loop has ended

    // Touched only by the sync thread.
    std::map<std::string, std::set<std::string>> shownWarnings;  // pair id -> texts shown after its last run
    std::map<std::string, std::unique_ptr<FolderWatch>> watches;
    std::map<std::string, Listing> localLists;     // pair id -> cached local listing
    std::map<std::string, std::int64_t> lastScan;  // pair id -> clock of its last full scan
    std::set<std::string> announced;               // computers that may still hold pairs with us

    std::mutex dirtyLock;                                // guards the five fields below
    std::set<std::string> dirty;                         // pairs whose local folder changed
    std::int64_t lastLocalChange = 0;                    // clock of the last watch event
    std::set<std::string> dirtyDevices;                  // devices to exchange with on the next pass
    std::map<std::string, std::int64_t> lastDeviceSync;  // computer id -> clock when its last exchange began
    std::vector<Phone> forgetList;                       // computers to tell that no pairs remain

    std::mutex activeLock;       // guards active
    PeerLink* active = nullptr;  // the link of the exchange in progress, so that stop() can break it
};

}  // namespace tw

/*
 * Runs a loop of passes on one thread. Other threads leave marks under `dirtyLock` or set the stop
 * flag, then call wakeUp(), and the loop picks the marks up in its next pass. A pass renews the
 * folder watches first, because a new watch marks its pair as changed and the device loop reads
 * those marks; idle phones and the forget list follow. The waits take `stateLock` and `dirtyLock`
 * while holding `wakeLock`, so wakeUp() must be called with neither of the two held, or the
 * threads could deadlock.
 */
#include "sync/SyncEngine.h"

#include <algorithm>

#include "link/Discovery.h"
#include "link/WireNames.h"
#include "platform/MonotonicClock.h"

namespace tw {
namespace {

constexpr std::size_t stackSize = 8'388'608;
constexpr int idleSearchMs = 1500;

}  // namespace

SyncEngine::SyncEngine(Store& store) : SyncEngine(store, Timings{}) {}

SyncEngine::SyncEngine(Store& store, Timings timings) : store(store), timings(timings) {}

SyncEngine::~SyncEngine() {
    stop();
    // The thread uses this object's members until run() returns, so it must be joined before they
    // are destroyed.
    if (thread) ::pthread_join(*thread, nullptr);
}

void SyncEngine::start(Callbacks given) {
    if (thread) return;
    callbacks = std::move(given);
    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) != 0) return;
    ::pthread_attr_setstacksize(&attributes, stackSize);
    pthread_t created;
    // `thread` is set only on success: after a failed creation the destructor has nothing to join,
    // and start() can be called again.
    if (::pthread_create(&created, &attributes, &SyncEngine::threadMain, this) == 0) thread = created;
    ::pthread_attr_destroy(&attributes);
}

void* SyncEngine::threadMain(void* engine) {
    ::pthread_setname_np(::pthread_self(), "Twinshelf sync");
    static_cast<SyncEngine*>(engine)->run();
    return nullptr;
}

void SyncEngine::stop() {
    {
        // The flag is set before the wake-up and the interrupt, so a thread roused by either finds
        // stopping() true and does not begin another round.
        std::lock_guard held(stateLock);
        stopFlag = true;
    }
    wakeUp();
    std::lock_guard held(activeLock);
    if (active) active->interrupt();
}

void SyncEngine::waitFinished(std::chrono::milliseconds timeout) {
    if (thread) (void)finished.try_acquire_for(timeout);
}

void SyncEngine::syncNow() {
    const std::vector<Phone> phones = store.phones();
    {
        std::lock_guard held(dirtyLock);
        for (const Phone& phone : phones)
            if (phone.computer) dirtyDevices.insert(phone.id);
    }
    wakeUp();
}

void SyncEngine::remoteChanged(const std::string& deviceId) {
    {
        std::lock_guard held(dirtyLock);
        dirtyDevices.insert(deviceId);
    }
    wakeUp();
}

void SyncEngine::forget(const Phone& phone) {
    if (!phone.computer) return;
    {
        std::lock_guard held(dirtyLock);
        // The whole record is kept, not just its id, since the device may be gone from the store
        // when the pass reads the list.
        forgetList.push_back(phone);
    }
    wakeUp();
}

void SyncEngine::wakeUp() {
    std::lock_guard held(wakeLock);
    wakeFlag = true;
    wake.notify_all();
}

bool SyncEngine::stopping() {
    std::lock_guard held(stateLock);
    return stopFlag;
}

std::function<bool()> SyncEngine::cancelCheck() {
    return [this] { return stopping(); };
}

void SyncEngine::phoneState(const std::string& deviceId, const std::string& text) {
    if (callbacks.onPhoneState) callbacks.onPhoneState(deviceId, text);
}

void SyncEngine::run() {
    const crypto::PrivateKey key = store.computerKey();
    // Each computer known at the start counts as possibly holding pairs, so one that has none here
    // is still contacted until announceNoPairs() succeeds.
    for (const Phone& phone : store.phones())
        if (phone.computer) announced.insert(phone.id);

    while (!stopping()) {
        // Nothing thrown by a callback may end the thread; the next pass starts afresh.
        try {
            pass(key);
        } catch (...) {
        }
        waitForWake();
        waitForQuiet();
    }

    for (auto& [id, watch] : watches) watch->stop();
    watches.clear();
    finished.release();
}

void SyncEngine::pass(const crypto::PrivateKey& key) {
    const std::vector<Pair> pairs = store.pairs();
    updateWatches(pairs);
    const std::vector<Phone> phones = store.phones();
    std::vector<Phone> idle;

    for (const Phone& phone : phones) {
        if (stopping()) break;
        std::vector<Pair> own;
        for (const Pair& pair : pairs)
            if (pair.phoneId == phone.id) own.push_back(pair);
        if (own.empty() && !phone.computer) {
            idle.push_back(phone);
            continue;
        }
        // A computer without pairs is visited only while it is in `announced`; once told, it is
        // left alone.
        if (own.empty() && !announced.contains(phone.id)) continue;
        if (phone.computer) {
            const std::int64_t now = monotonicMs();
            std::lock_guard held(dirtyLock);
            // With the default 60 s, a computer whose last exchange began at clock 100,000 is due
            // again at 160,000 but not at 159,999, unless it or one of its pairs is marked. One
            // never exchanged with is due at once.
            auto last = lastDeviceSync.find(phone.id);
            bool due = dirtyDevices.contains(phone.id) || last == lastDeviceSync.end() ||
                       now - last->second >= timings.computerEvery.count();
            for (const Pair& pair : own) due = due || dirty.contains(pair.id);
            if (!due) continue;
            // The mark is removed before the exchange begins, so a remoteChanged() that arrives
            // during it marks the device again for the next pass.
            dirtyDevices.erase(phone.id);
            lastDeviceSync[phone.id] = now;
        }
        if (!own.empty())
            syncPhone(key, phone, own);
        else if (announceNoPairs(key, phone))
            announced.erase(phone.id);
    }

    if (!idle.empty() && !stopping()) {
        for (const BonjourService& service : Discovery::browse(idleSearchMs, cancelCheck())) {
            if (service.txtValue(wire::txt::asks) != "1") continue;
            const auto id = service.txtValue(wire::txt::id);
            // The service is matched on the first wire::idDigits characters, so the stored id is
            // cut to that length before comparing.
            for (const Phone& phone : idle)
                if (!stopping() && id == phone.id.substr(0, wire::idDigits)) syncPhone(key, phone, {});
        }
    }

    std::vector<Phone> forgotten;
    {
        std::lock_guard held(dirtyLock);
        // Taking the list out under the lock lets forget() and the watch callbacks go on while the
        // announcements run.
        forgotten.swap(forgetList);
    }
    for (const Phone& phone : forgotten) {
        if (stopping()) continue;
        announceNoPairs(key, phone);
        announced.erase(phone.id);
    }
}

void SyncEngine::updateWatches(const std::vector<Pair>& pairs) {
    std::set<std::string> noted;
    for (const Pair& pair : pairs) {
        noted.insert(pair.id);
        auto it = watches.find(pair.id);
        // A watch stays while it works and still points at the pair's folder. One that is not ok()
        // is replaced on every pass, and its pair is marked as changed each time.
        if (it != watches.end() && it->second->ok() && it->second->folder() == pair.localPath) continue;
        // Every watch is stopped by this thread before the engine goes, so `this` outlives the callback.
        auto watch = std::make_unique<FolderWatch>(pair.localPath, [this, id = pair.id] {
            {
                std::lock_guard held(dirtyLock);
                dirty.insert(id);
                lastLocalChange = monotonicMs();
            }
            wakeUp();
        });
        if (it != watches.end()) it->second->stop();
        watches[pair.id] = std::move(watch);
        std::lock_guard held(dirtyLock);
        // Changes made before the new watch existed went unseen, so the pair counts as changed.
        // `lastLocalChange` is left alone, so this mark does not lengthen the wait for quiet.
        dirty.insert(pair.id);
    }
    for (auto it = watches.begin(); it != watches.end();) {
        if (noted.contains(it->first)) {
            ++it;
            continue;
        }
        it->second->stop();
        localLists.erase(it->first);
        it = watches.erase(it);
    }
}

SyncEngine::Progress SyncEngine::progress() const {
    std::lock_guard held(wakeLock);
    return progressNow;
}

void SyncEngine::waitForWake() {
    std::unique_lock held(wakeLock);
    ++progressNow.passes;
    progressNow.activity = Activity::waitingForWake;
    const auto deadline = std::chrono::steady_clock::now() + timings.passWait;
    // The flag decides, not the wake-up itself: a spurious one goes back to sleep until the same
    // deadline, and a request made during the pass skips the sleep.
    while (!wakeFlag) {
        if (stopping()) break;
        if (wake.wait_until(held, deadline) == std::cv_status::timeout) break;
    }
    wakeFlag = false;
}

// Woken by every watch event and by stop(); a wake-up asked for meanwhile
// stays asked for, so the next wait for wake-ups returns at once.
void SyncEngine::waitForQuiet() {
    // A folder written to without pause must not hold every device back for ever.
    const std::int64_t limit = monotonicMs() + timings.quietLimit.count();
    std::unique_lock held(wakeLock);
    progressNow.activity = Activity::waitingForQuiet;
    while (!stopping()) {
        std::int64_t settled;
        {
            std::lock_guard dirtyHeld(dirtyLock);
            settled = lastLocalChange + timings.quiet.count();
        }
        // With the default timings and a wait begun at clock 0, a last change at 5,000 gives
        // min(7,000, 30,000) = 7,000, while one at 29,500 gives 31,500, cut to 30,000.
        const std::int64_t until = std::min(settled, limit);
        const std::int64_t now = monotonicMs();
        if (now >= until) break;
        // A new change ends this sleep early; the loop then reads `lastLocalChange` again and
        // works out a later end.
        wake.wait_for(held, std::chrono::milliseconds(until - now));
    }
    progressNow.activity = Activity::passing;
}

}  // namespace tw

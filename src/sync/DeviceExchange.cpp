/*
 * Runs the engine's sessions with one device: connect, then either recover or exchange pairs over
 * the same link. An exchange runs the pairs in turn until one reports the link gone, and sends the
 * pair list at the end, to a computer also at the start. Between runs the engine keeps a local
 * listing, a scan time and the warnings shown for a pair, and mustRescan decides whether that
 * listing is still good enough. `session` keeps exchanges from overlapping, while `active` points
 * to the link that can be broken from outside.
 */
#include "files/NetworkVolume.h"
#include "link/Requests.h"
#include "platform/MonotonicClock.h"
#include "sync/ConnectPhone.h"
#include "sync/PairSync.h"
#include "sync/SyncEngine.h"

namespace tw {
namespace {

constexpr std::int64_t networkScanEveryMs = 55'000;
constexpr std::int64_t localScanEveryMs = 600'000;
constexpr const char* syncingText = "Syncing...";
constexpr const char* lostText = "Connection lost";
constexpr int extraConnectMs = 1500;

// Makes a link the one stop() breaks, for as long as it lives.
class ActiveLink {
public:
    // There is one `active` pointer, so two of these must not overlap: the later would replace the
    // earlier, and the first to end would clear the pointer for both.
    ActiveLink(std::mutex& lock, PeerLink*& active, PeerLink& link) : lock(lock), active(active) {
        std::lock_guard held(lock);
        active = &link;
    }
    ~ActiveLink() {
        std::lock_guard held(lock);
        active = nullptr;
    }
    // A copy would clear `active` when it ended, while the original link was still in use.
    ActiveLink(const ActiveLink&) = delete;
    ActiveLink& operator=(const ActiveLink&) = delete;

private:
    std::mutex& lock;
    PeerLink*& active;
};

}  // namespace

void SyncEngine::syncPhone(const crypto::PrivateKey& key, const Phone& phone,
                           const std::vector<Pair>& pairs) {
    std::lock_guard held(session);
    PeerLink link;
    // Declared after the link, so it is destroyed first and `active` is cleared before the link
    // goes. Registering before the stopping() test means a stop between the two finds a link to
    // break.
    ActiveLink breakable(activeLock, active, link);
    if (stopping()) return;

    PhoneHello hello;
    const LinkStatus status = connectPhone(link, store, key, phone, hello, cancelCheck());
    if (status != LinkStatus::ok)
        phoneState(phone.id, PhoneStateText::of(status, phone.computer));
    else if (hello.recovery)
        recover(link, phone, hello);
    else
        exchange(link, phone, pairs);
}

void SyncEngine::exchange(PeerLink& link, const Phone& phone, const std::vector<Pair>& pairs) {
    phoneState(phone.id, syncingText);
    if (phone.computer) {
        announced.insert(phone.id);
        if (!sendPairs(link, phone)) {
            phoneState(phone.id, lostText);
            return;
        }
    }
    for (const Pair& pair : pairs) {
        if (stopping()) break;
        if (!runPair(link, phone, pair)) break;
    }
    if (!link.isOpen()) {
        phoneState(phone.id, lostText);
        return;
    }
    // Reads the pairs from the store again, so a pair added or removed during the runs is reported
    // too.
    sendPairs(link, phone);
    link.bye();
    phoneState(phone.id, "Synced at " + timeText(std::chrono::system_clock::now()));
}

bool SyncEngine::runPair(PeerLink& link, const Phone& phone, const Pair& pair) {
    // Info events go out at once. The others wait until the run ends, because only then are they
    // compared with the warnings of the run before.
    std::vector<SyncEvent> held;
    PairSync sync(
        link, store, phone, pair,
        [this, &held](const SyncEvent& event) {
            if (event.kind != EventKind::info)
                held.push_back(event);
            else if (callbacks.onEvent)
                callbacks.onEvent(event);
        },
        [this](const PairProgress& progress) {
            if (callbacks.onPairProgress) callbacks.onPairProgress(progress);
        });
    // Another computer serves more than one session at a time; a phone is left one.
    if (phone.computer)
        sync.openSession = [this, id = phone.id](PeerLink& extra) { return openExtraSession(extra, id); };
    PairState state;

    const std::int64_t now = monotonicMs();
    const bool rescan = mustRescan(pair, now);
    // The time from before the run is kept, so the interval counts from the start of the scan,
    // however long the run takes.
    if (rescan) lastScan[pair.id] = now;
    bool touched = false;
    const bool alive = sync.run(state, localLists[pair.id], rescan, touched);
    if (touched) {
        // What the run changed here is not in the cached listing: scan again next time.
        std::lock_guard hold(dirtyLock);
        dirty.insert(pair.id);
    }

    // A warning that recurs on every run is shown once.
    std::set<std::string> shown;
    // Only the previous run's texts are remembered. A warning seen in runs 1 and 2 is shown once;
    // if run 3 lacks it and run 4 has it again, it is shown again.
    const std::set<std::string> before = std::move(shownWarnings[pair.id]);
    for (const SyncEvent& event : held) {
        shown.insert(event.text);
        if (!before.contains(event.text) && callbacks.onEvent) callbacks.onEvent(event);
    }
    shownWarnings[pair.id] = std::move(shown);
    if (callbacks.onPairState) callbacks.onPairState(pair.id, state);
    return alive;
}

bool SyncEngine::openExtraSession(PeerLink& link, const std::string& phoneId) {
    // The address that answered the exchange is the stored one by now.
    auto phone = store.findPhone(phoneId);
    if (!phone || phone->host.empty() || stopping()) return false;
    PhoneHello hello;
    return link.connect(phone->host, phone->port, extraConnectMs) &&
           link.handshake(store.computerKey(), store.computerName(), LinkMode::known, {}, phone->key,
                          hello) == LinkStatus::ok;
}

// Asks for a scan when the pair is marked dirty, has no working watch, or was last scanned too
// long ago. With a working watch and 60,000 ms since the last scan, a network volume is scanned
// again (over 55,000) and a local one is not (under 600,000).
bool SyncEngine::mustRescan(const Pair& pair, std::int64_t now) {
    std::lock_guard held(dirtyLock);
    auto watch = watches.find(pair.id);
    auto scanned = lastScan.find(pair.id);
    const std::int64_t since = now - (scanned == lastScan.end() ? 0 : scanned->second);
    const bool rescan =
        dirty.contains(pair.id) || watch == watches.end() || !watch->second->ok() ||
        since > (store.networkVolume().isNetwork(pair.localPath) ? networkScanEveryMs : localScanEveryMs);
    // Cleared before the scan starts, so a change marked during the scan stays marked and causes
    // another one next time.
    dirty.erase(pair.id);
    return rescan;
}

// A device with no pairs is still sent an empty list. The local path goes only to computers. False
// means that no answer came.
bool SyncEngine::sendPairs(PeerLink& link, const Phone& phone) {
    std::vector<requests::PairsFolder> folders;
    for (const Pair& pair : store.pairs()) {
        if (pair.phoneId != phone.id) continue;
        folders.push_back({pair.phonePath, pair.phoneFolder,
                           phone.computer ? std::optional(pair.localPath) : std::nullopt});
    }
    return link.request(requests::pairsRequest(folders)).has_value();
}

bool SyncEngine::announceNoPairs(const crypto::PrivateKey& key, const Phone& phone) {
    PeerLink link;
    ActiveLink breakable(activeLock, active, link);
    if (stopping()) return false;
    PhoneHello hello;
    if (connectPhone(link, store, key, phone, hello, cancelCheck()) != LinkStatus::ok) return false;
    const bool answered = link.request(requests::pairsRequest({})).has_value();
    link.bye();
    return answered;
}

// Calls `body` once in every case: with an open link on ok, else with null and the reason. A
// session still taken after the wait counts as busy. The link lives on this stack, so `body` must
// not keep the pointer.
void SyncEngine::withPhone(const Phone& phone, const LinkBody& body) {
    std::unique_lock held(session, std::defer_lock);
    if (!held.try_lock_for(timings.sessionWait)) {
        body(nullptr, LinkStatus::busy);
        return;
    }
    PeerLink link;
    PhoneHello hello;
    const LinkStatus status = connectPhone(link, store, store.computerKey(), phone, hello, cancelCheck());
    body(status == LinkStatus::ok ? &link : nullptr, status);
    // The body may have closed or lost the link itself.
    if (link.isOpen()) link.bye();
}

}  // namespace tw

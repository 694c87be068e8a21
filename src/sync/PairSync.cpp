/*
 * Hands a sync to a Run object made for that one call and supplies it with events and full paths
 * built from the pair's records held here.
 */
#include "sync/PairSync.h"

#include "files/LocalFiles.h"
#include "sync/PairListing.h"
#include "sync/PairSyncRun.h"

namespace tw {

PairSync::PairSync(PeerLink& link, Store& store, Phone phone, Pair pair,
                   std::function<void(const SyncEvent&)> sink,
                   std::function<void(const PairProgress&)> progressSink)
    : link(link),
      store(store),
      phone(std::move(phone)),
      pair(std::move(pair)),
      sink(std::move(sink)),
      progressSink(std::move(progressSink)) {}

bool PairSync::run(PairState& state, Listing& localCache, bool rescan, bool& touchedLocal) {
    // Run works on references to this object and to the caller's variables, so it must not outlive
    // the call.
    Run run(*this, state, localCache, rescan, touchedLocal);
    return run.run();
}

void PairSync::event(EventKind kind, const std::string& text, std::optional<EventIcon> icon) {
    SyncEvent event;
    event.phoneId = phone.id;
    event.pairId = pair.id;
    event.text = text;
    event.kind = kind;
    event.icon = icon.value_or(kind == EventKind::info ? EventIcon::info : EventIcon::warning);
    if (sink) sink(event);
}

std::string PairSync::phoneFull(const std::string& relative) const {
    // Reads pair.phonePath anew on each call, so a full path built before the device folder moved
    // must not be reused.
    return phoneFullPath(pair.phonePath, relative);
}

std::string PairSync::localFull(const std::string& relative) const {
    return LocalFiles::join(pair.localPath, relative);
}

}  // namespace tw

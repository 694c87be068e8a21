/*
 * Creates and loads the store before the engine and the server, which are both handed that one
 * store by reference.
 */
#include "app/AppCore.h"

#include <utility>

#include "server/PeerServer.h"
#include "storage/Store.h"
#include "sync/SyncEngine.h"

namespace tw {

AppCore AppCore::build(StorePlace place) {
    AppCore core;
    core.store = std::make_unique<Store>(std::move(place));
    core.store->load();
    core.engine = std::make_unique<SyncEngine>(*core.store);
    core.server = std::make_shared<PeerServer>(*core.store);
    return core;
}

}  // namespace tw

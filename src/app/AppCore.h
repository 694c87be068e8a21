#pragma once

#include <memory>

#include "model/AppModel.h"
#include "storage/StorePlace.h"

namespace tw {

class PeerServer;
class Store;
class SyncEngine;

// The core of one launch: the store, loaded, and the engine and the server over it, none started.
// Its owner keeps it until the model over it is gone.
struct AppCore {
    std::unique_ptr<Store> store;
    std::unique_ptr<SyncEngine> engine;
    std::shared_ptr<PeerServer> server;  // shared: its own threads hold it while they run

    static AppCore build(StorePlace place);
    CoreParts parts() const { return CoreParts{*store, *engine, *server}; }
};

}  // namespace tw

#include "app/AppCore.h"

#include <filesystem>
#include <optional>

#include "server/PeerServer.h"
#include "storage/Store.h"
#include "sync/SyncEngine.h"

namespace tw {

AppCore AppCore::build(const LaunchOptions& options) {
    std::optional<std::filesystem::path> data;
    if (options.data) data = *options.data;
    AppCore core;
    core.store = std::make_unique<Store>(data);
    core.store->load();
    core.engine = std::make_unique<SyncEngine>(*core.store);
    core.server = std::make_shared<PeerServer>(*core.store);
    return core;
}

}  // namespace tw

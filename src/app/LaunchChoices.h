#pragma once

#include "model/AppModel.h"
#include "model/LaunchOptions.h"
#include "storage/StorePlace.h"

namespace tw {

// What a launch builds, decided once from its command line. A data folder named there runs apart
// from the user's own installation: a key of its own, and the login item and the updates stay
// with the user's installation.
struct LaunchChoices {
    StorePlace store;
    AppModel::FirstRun firstRun = AppModel::FirstRun::registerLoginItem;
    bool updates = true;  // the update driver and, for a per-user install, the updater

    static LaunchChoices of(const LaunchOptions& options);
};

}  // namespace tw

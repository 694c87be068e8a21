#pragma once

#include "app/updates/FeedUpdater.h"

#include <memory>

namespace twinshelf {

// The updater for this build: our feed and release key, the per-user install this executable runs
// from. None, with the reason in the log, for a system install under /usr or a build tree.
std::unique_ptr<FeedUpdater> makeProductUpdater(QSettings& settings, UpdateUserDriver& driver);

}  // namespace twinshelf

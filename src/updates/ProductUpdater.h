#pragma once

#include "updates/FeedUpdater.h"

#include <memory>

namespace tw {

// The updater for this build: our feed and release key, the per-user install this executable runs
// from. None, with the reason in the log, for a system install under /usr or a build tree.
// relaunch shuts the application down in order and then calls relaunchInto with the executable.
std::unique_ptr<FeedUpdater> makeProductUpdater(QSettings& settings, UpdateUserDriver& driver,
                                                std::function<void(const QString& executable)> relaunch);

}  // namespace tw

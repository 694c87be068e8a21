#pragma once

#include <functional>
#include <string>

namespace tw {

class AppModel;

// What the sidebar and the device panel ask of the application, each on one
// device or pair id. The confirmation-guarded commands always ask first.
struct DeviceActions {
    using OnId = std::function<void(const std::string&)>;
    OnId renamePhone;
    OnId unlinkPhone;
    OnId openFolder;
    OnId allowDeletes;
    OnId removePair;
    OnId renameOnPhone;
    std::function<void()> syncNow;

    // The model's own commands.
    static DeviceActions of(AppModel& model);
};

}  // namespace tw

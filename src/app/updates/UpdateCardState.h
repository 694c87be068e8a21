#pragma once

#include <QString>

#include <variant>

namespace twinshelf {

// What the sidebar's update card shows: an offered version or a failed installation.
struct UpdateAvailable {
    QString version;
    QString notes;
    bool operator==(const UpdateAvailable&) const = default;
};
struct UpdateFailed {
    bool operator==(const UpdateFailed&) const = default;
};
using UpdateCardState = std::variant<UpdateAvailable, UpdateFailed>;

}  // namespace twinshelf

#pragma once

#include <QString>

namespace tw {

// The update card the main window and the tray menu show: an offered update, or a failed one.
struct UpdateCardState {
    enum class Kind { available, failed };
    Kind kind = Kind::available;
    QString version;  // available only
    QString notes;    // available only

    bool operator==(const UpdateCardState&) const = default;
};

}  // namespace tw

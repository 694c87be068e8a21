#pragma once

#include <QString>

#include <utility>

namespace tw {

// The update card the main window and the tray menu show: an offered update, or a failed one.
struct UpdateCardState {
    enum class Kind { available, failed };
    Kind kind = Kind::available;
    QString version;  // available only
    QString notes;    // available only

    static UpdateCardState available(QString version, QString notes) {
        return {Kind::available, std::move(version), std::move(notes)};
    }
    static UpdateCardState failed() { return {Kind::failed, {}, {}}; }

    bool operator==(const UpdateCardState&) const = default;
};

}  // namespace tw

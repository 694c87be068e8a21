#pragma once

#include <cstdint>
#include <string>

#include <QString>

namespace tw {

// Record texts are UTF-8.
inline QString qText(const std::string& text) {
    return QString::fromStdString(text);
}

// A count in plain decimal, whatever the user's locale.
inline QString countText(std::int64_t value) {
    return QString::number(static_cast<qint64>(value));
}

// How the texts name a device: a computer by its title, a phone always as "the iPhone".
inline QString deviceWord(bool computer, const QString& title) {
    return computer ? title : QStringLiteral("the iPhone");
}

}  // namespace tw

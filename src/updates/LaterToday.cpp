/*
 * Remembers in the settings which version the user put off and when, and tells whether that was
 * today. There is one entry, so postponing another version replaces it.
 */
#include "updates/LaterToday.h"

#include <QSettings>

namespace tw {
namespace {
const QString kLaterVersion = QStringLiteral("updateLaterVersion");
const QString kLaterDate = QStringLiteral("updateLaterDate");
}  // namespace

LaterToday::LaterToday(QSettings& settings, Clock now) : settings_(settings), now_(std::move(now)) {}

void LaterToday::postpone(const QString& version) {
    settings_.setValue(kLaterVersion, version);
    settings_.setValue(kLaterDate, now_());
    settings_.sync();
}

bool LaterToday::postponedToday(const QString& version) const {
    const QVariant stored = settings_.value(kLaterVersion);
    if (stored.typeId() != QMetaType::QString || stored.toString() != version) return false;
    const QVariant date = settings_.value(kLaterDate);
    if (date.typeId() != QMetaType::QDateTime) return false;
    // Compares local calendar days, not 24 hours: a version put off at 23:50 is no longer
    // postponed at 00:10.
    return date.toDateTime().toLocalTime().date() == now_().toLocalTime().date();
}

}  // namespace tw

#pragma once

#include <QDateTime>
#include <QString>

#include <functional>

class QSettings;

namespace tw {

using Clock = std::function<QDateTime()>;

// "Later" on the update card: the offered version stays quiet in background checks until midnight.
class LaterToday {
public:
    LaterToday(QSettings& settings, Clock now);

    void postpone(const QString& version);
    bool postponedToday(const QString& version) const;

private:
    QSettings& settings_;
    Clock now_;
};

}  // namespace tw

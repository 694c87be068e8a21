#pragma once

#include <QString>
#include <QWidget>

#include "storage/ReportRecords.h"
#include "ui/look/Palette.h"

class QPainter;

namespace tw {

enum class TwIcon;

inline constexpr int kActivityRowHeight = 45;

// What an event shows: two-way arrows for plain news, arrows for copies, the alert for warnings and
// errors, the trash for deletions.
struct ActivityBadge {
    TwIcon icon;
    PaletteColor tint;
};
ActivityBadge activityBadge(tw::EventIcon icon, tw::EventKind kind);

// One activity line: icon in a circle, the event's text, the folder label (empty for none), the time of
// day, a hairline below.
void paintActivityRow(QPainter& painter, const QRectF& rect, const tw::SyncEvent& event,
                      const QString& folder, const Palette& palette);

class ActivityRow : public QWidget {
public:
    ActivityRow(const tw::SyncEvent& event, const QString& folder, QWidget* parent = nullptr);

    void setEvent(const tw::SyncEvent& event, const QString& folder);
    QSize sizeHint() const override { return {400, kActivityRowHeight}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    tw::SyncEvent eventValue;
    QString folderValue;
};

}  // namespace tw

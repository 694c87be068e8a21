/*
 * Lays out an activity line from the right: the time has a fixed column, the folder label takes
 * its natural width up to a cap, and the event's text gets what remains beside the circle. The
 * widget keeps copies of the event and folder and passes them to paintActivityRow() with its
 * theme's palette. The line's 44 and the hairline's 1 add up to kActivityRowHeight, so these must
 * change together.
 */
#include "ui/look/ActivityRow.h"

#include <QPainter>

#include "ui/look/Fonts.h"
#include "ui/look/Icons.h"
#include "ui/look/Shapes.h"
#include "ui/look/TextLayout.h"
#include "ui/look/Theme.h"

namespace tw {

namespace {

constexpr double kLine = 44;  // the row above the hairline
constexpr double kCircle = 28;
constexpr double kTimeWidth = 40;
constexpr double kFolderMax = 160;
constexpr double kGap = 12;
constexpr double kEdge = 4;

}  // namespace

ActivityBadge activityBadge(tw::EventIcon icon, tw::EventKind kind) {
    switch (icon) {
        case tw::EventIcon::info:
            // Only the info icon looks at the kind: with any kind but info it becomes the alert.
            if (kind == tw::EventKind::info) return {TwIcon::bothWays, &Palette::accentText};
            return {TwIcon::alert, &Palette::warning};
        case tw::EventIcon::fromPhone:
            return {TwIcon::arrowDown, &Palette::accentText};
        case tw::EventIcon::toPhone:
            return {TwIcon::arrowUp, &Palette::accentText};
        case tw::EventIcon::warning:
            return {TwIcon::alert, &Palette::warning};
        case tw::EventIcon::deleted:
            return {TwIcon::trash, &Palette::secondary};
    }
    // A value that matches no case looks like plain news. Leaving out a default label lets
    // compilers warn about an unhandled enumerator.
    return {TwIcon::bothWays, &Palette::accentText};
}

void paintActivityRow(QPainter& painter, const QRectF& rect, const tw::SyncEvent& event,
                      const QString& folder, const Palette& palette) {
    const QRectF line(rect.left(), rect.top(), rect.width(), kLine);
    const ActivityBadge badge = activityBadge(event.icon, event.kind);
    const QRectF circle(line.left() + kEdge, line.center().y() - kCircle / 2, kCircle, kCircle);
    fillCircle(painter, circle, palette.tile);
    // The offset of 8 is half the icon's 16, which centres it in the circle.
    drawIcon(painter, badge.icon, circle.center() - QPointF(8, 8), 16, palette.*badge.tint);

    const TextStyle small{TwFont::regular(12), palette.secondary, Qt::AlignRight | Qt::AlignVCenter};
    // In a row 400 wide the time starts at 400 - 4 - 40 = 356. A folder label 100 wide moves
    // `right` to 356 - 12 - 100 = 244, so the text runs from 4 + 28 + 12 = 44 to 232.
    double right = line.right() - kEdge - kTimeWidth;
    paintText(painter, QRectF(right, line.top(), kTimeWidth, kLine),
              QString::fromStdString(tw::timeText(event.time)), small);
    if (!folder.isEmpty()) {
        const double width = std::min(kFolderMax, naturalTextWidth(folder, small.font));
        right -= kGap + width;
        paintText(painter, QRectF(right, line.top(), width, kLine), folder, small);
    }
    const double left = circle.right() + kGap;
    // In a very narrow row the remaining width would be negative, so it is held at zero.
    paintText(painter, QRectF(left, line.top(), std::max(0.0, right - kGap - left), kLine),
              QString::fromStdString(event.text), TextStyle{TwFont::regular(14), palette.text});

    painter.fillRect(QRectF(rect.left(), line.bottom(), rect.width(), 1), palette.border);
}

ActivityRow::ActivityRow(const tw::SyncEvent& event, const QString& folder, QWidget* parent)
    : QWidget(parent), eventValue(event), folderValue(folder) {
    setFixedHeight(kActivityRowHeight);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ActivityRow::setEvent(const tw::SyncEvent& event, const QString& folder) {
    eventValue = event;
    folderValue = folder;
    update();
}

void ActivityRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintActivityRow(painter, rect(), eventValue, folderValue, Theme::of(this));
}

}  // namespace tw

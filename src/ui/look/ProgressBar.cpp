/*
 * Draws a thin horizontal bar whose coloured part shows a fraction, onto a given painter or as a
 * widget. setValue stores the raw number and asks for a repaint; clamping waits until
 * progressFillWidth runs during painting, so value() returns exactly what was set.
 */
#include "ui/look/ProgressBar.h"

#include <QPainter>
#include <cmath>

#include "ui/look/Shapes.h"
#include "ui/look/Theme.h"

namespace tw {

namespace {

constexpr qreal barHeight = 4;

}  // namespace

qreal progressFillWidth(qreal width, double value) {
    const double clamped = std::isnan(value) ? 0 : std::clamp(value, 0.0, 1.0);
    const qreal filled = width * clamped;
    // A fill shorter than the bar's height has no room for two round ends. At width 100, 0.03
    // gives 3 and shows nothing, while 0.05 gives 5.
    return filled >= barHeight ? filled : 0;
}

void paintProgressBar(QPainter& painter, const QRectF& rect, double value, const Palette& palette) {
    const QRectF track(rect.left(), rect.center().y() - barHeight / 2, rect.width(), barHeight);
    fillCapsule(painter, track, palette.border);
    const qreal filled = progressFillWidth(rect.width(), value);
    if (filled > 0)
        fillCapsule(painter, QRectF(track.left(), track.top(), filled, barHeight), palette.accent);
}

ProgressBar::ProgressBar(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(int(barHeight));
}

void ProgressBar::setValue(double value) {
    if (value == fraction) return;
    fraction = value;
    update();
}

QSize ProgressBar::sizeHint() const {
    return {100, int(barHeight)};
}

void ProgressBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintProgressBar(painter, rect(), fraction, Theme::of(this));
}

}  // namespace tw

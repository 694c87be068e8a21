/*
 * Builds rounded paths and fills or strokes them with antialiasing. Each painting function saves
 * and restores the painter, so the caller's pen, brush and hints survive, and returns early for a
 * fully transparent colour.
 */
#include "ui/look/Shapes.h"

#include <QPainter>
#include <algorithm>

namespace tw {

QPainterPath roundedPath(const QRectF& rect, qreal radius) {
    QPainterPath path;
    // Limiting the radius to half the shorter side keeps opposite corners from overlapping: a 100
    // by 20 rectangle asked for 12 gets 10.
    const qreal r = std::clamp(radius, qreal(0), std::min(rect.width(), rect.height()) / 2);
    path.addRoundedRect(rect, r, r);
    return path;
}

QPainterPath capsulePath(const QRectF& rect) {
    return roundedPath(rect, std::min(rect.width(), rect.height()) / 2);
}

void fillRounded(QPainter& painter, const QRectF& rect, qreal radius, const QColor& color) {
    if (color.alpha() == 0) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(roundedPath(rect, radius), color);
    painter.restore();
}

void fillCapsule(QPainter& painter, const QRectF& rect, const QColor& color) {
    fillRounded(painter, rect, std::min(rect.width(), rect.height()) / 2, color);
}

void fillCircle(QPainter& painter, const QRectF& rect, const QColor& color) {
    if (color.alpha() == 0) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(rect);
    painter.restore();
}

void strokeRoundedInside(QPainter& painter, const QRectF& rect, qreal radius, const QColor& color,
                         qreal width) {
    if (color.alpha() == 0) return;
    const qreal half = width / 2;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, width);
    pen.setJoinStyle(Qt::MiterJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // A pen paints half its width on each side of the path. For width 1 and radius 8 the path
    // moves in by 0.5 with radius 7.5, so the stroke's outer edge falls on the rectangle with
    // radius 8.
    painter.drawPath(roundedPath(rect.adjusted(half, half, -half, -half), radius - half));
    painter.restore();
}

}  // namespace tw

#pragma once

#include <QColor>
#include <QPainterPath>
#include <QRectF>

class QPainter;

namespace tw {

// Rounded shapes. The corners are circular arcs: the nearest Qt has to continuous corners.
QPainterPath roundedPath(const QRectF& rect, qreal radius);

// A capsule: the corner radius is half the shorter side.
QPainterPath capsulePath(const QRectF& rect);

void fillRounded(QPainter& painter, const QRectF& rect, qreal radius, const QColor& color);
void fillCapsule(QPainter& painter, const QRectF& rect, const QColor& color);
void fillCircle(QPainter& painter, const QRectF& rect, const QColor& color);

// A border of `width` drawn inside the shape's edge, so it stays within `rect`.
void strokeRoundedInside(QPainter& painter, const QRectF& rect, qreal radius, const QColor& color,
                         qreal width = 1);

}  // namespace tw

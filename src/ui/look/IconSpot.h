#pragma once

#include <QColor>
#include <QRectF>
#include <optional>

class QPainter;
enum class TwIcon;

// Strokes an icon of the set centred in `frame` (a square), in `color`; no icon means the dots icon.
void paintIconSpot(QPainter& painter, std::optional<TwIcon> icon, const QRectF& frame, const QColor& color);

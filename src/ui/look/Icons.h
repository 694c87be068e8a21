#pragma once

#include <QColor>
#include <QPainterPath>
#include <QRectF>
#include <array>
#include <string_view>

class QPainter;

namespace tw {

// The outline icons. Each is a path in a square design box (origin top left, y down), meant to be stroked.
enum class TwIcon {
    plus,
    folder,
    computer,
    bothWays,
    phone,
    check,
    rotate,
    dots,
    alert,
    arrowDown,
    arrowUp,
    trash,
    chevronRight,
    chevronDown,
    server,
    download,
};

inline constexpr std::array<TwIcon, 16> kAllIcons = {
    TwIcon::plus,         TwIcon::folder,      TwIcon::computer, TwIcon::bothWays,
    TwIcon::phone,        TwIcon::check,       TwIcon::rotate,   TwIcon::dots,
    TwIcon::alert,        TwIcon::arrowDown,   TwIcon::arrowUp,  TwIcon::trash,
    TwIcon::chevronRight, TwIcon::chevronDown, TwIcon::server,   TwIcon::download,
};

struct IconData {
    int box = 0;
    std::string_view path;
};

IconData iconData(TwIcon icon);

// Reads the small path language of the icons: absolute M, L, H, V, C and Z, numbers separated by tab,
// line feed, space or comma. Never fails and always ends; what it cannot read it passes over or reads as 0.
QPainterPath parseIconPath(std::string_view text);

// The icon's path in box units, parsed once per process and shared.
const QPainterPath& iconPath(TwIcon icon);

// The icon's path scaled by rect's width over the box and anchored at rect's top-left corner.
QPainterPath iconPathIn(TwIcon icon, const QRectF& rect);

// Stroke width for an icon drawn size pixels square: 1.5 at 24, never below 1.
double iconLineWidth(double size);

// Strokes the icon into a size-by-size square at topLeft with round caps and joins. Segments of (nearly)
// zero length are the icons' dots: Qt drops them when stroking, so they are drawn as round dots.
void drawIcon(QPainter& painter, TwIcon icon, QPointF topLeft, double size, const QColor& color);

}  // namespace tw

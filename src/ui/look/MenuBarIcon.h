#pragma once

#include <QColor>
#include <QImage>
#include <QPainterPath>

namespace tw {

// The two black images of the tray item, drawn by our own code at any scale (2 for a double-density
// screen); both are transparent where they are not black.
namespace MenuBarIcon {

// The download icon stroked 1.5 wide into 16 x 16.
QImage download(qreal scale = 1);

// The application's glyph, filled, 15 high and centred in 18 x 18.
QImage image(qreal scale = 1);

// A template image in one colour, its coverage kept: how a panel shows it in its own foreground.
QImage tinted(const QImage& templateImage, const QColor& ink);

// The glyph's outline in its 105 x 112 design box.
const QPainterPath& glyph();

}  // namespace MenuBarIcon

}  // namespace tw

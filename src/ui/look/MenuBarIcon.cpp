/*
 * Renders small square images from vector outlines. Each drawing function takes a transparent
 * canvas from one helper, scales the painter from design units to points and paints in black. The
 * canvas carries its device pixel ratio, so drawing code works in points at any scale. A finished
 * image can then be recoloured through its alpha alone.
 */
#include "ui/look/MenuBarIcon.h"

#include <QPainter>

#include "ui/look/Icons.h"

namespace tw {

namespace MenuBarIcon {

namespace {

constexpr qreal glyphWidth = 105;
constexpr qreal glyphHeight = 112;
constexpr qreal glyphDrawnHeight = 15;

// Two shelves, one above the other.
constexpr std::string_view glyphText =
    "M0 10C0 4.5 4.5 0 10 0H95C100.5 0 105 4.5 105 10V42C105 47.5 100.5 52 95 52H10C4.5 52 0 47.5 0 42Z"
    "M0 70C0 64.5 4.5 60 10 60H95C100.5 60 105 64.5 105 70V102C105 107.5 100.5 112 95 112H10C4.5 112 0 107.5 "
    "0 "
    "102Z";

QImage blank(qreal points, qreal scale) {
    QImage image(QSize(qRound(points * scale), qRound(points * scale)), QImage::Format_ARGB32_Premultiplied);
    // Makes painters opened on the image work in points: 18 points at scale 2 are 36 x 36 pixels.
    image.setDevicePixelRatio(scale);
    // A new QImage holds uninitialised memory, so it must be cleared before painting.
    image.fill(Qt::transparent);
    return image;
}

}  // namespace

const QPainterPath& glyph() {
    static const QPainterPath path = [] {
        QPainterPath parsed = parseIconPath(glyphText);
        parsed.setFillRule(Qt::WindingFill);
        return parsed;
    }();
    return path;
}

QImage download(qreal scale) {
    constexpr qreal side = 16;
    QImage result = blank(side, scale);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal box = iconData(TwIcon::download).box;
    painter.scale(side / box, side / box);
    // The pen is scaled along with the path: in a box of 24, 2.25 * 16 / 24 gives 1.5 points.
    QPen pen(Qt::black, 2.25, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.strokePath(iconPath(TwIcon::download), pen);
    return result;
}

QImage image(qreal scale) {
    constexpr qreal side = 18;
    QImage result = blank(side, scale);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal s = glyphDrawnHeight / glyphHeight;
    // Moved before scaling, so the offsets are in points: the glyph is about 14.06 wide, leaving
    // about 1.97 left and 1.5 above.
    painter.translate((side - glyphWidth * s) / 2, (side - glyphDrawnHeight) / 2);
    painter.scale(s, s);
    painter.fillPath(glyph(), Qt::black);
    return result;
}

QImage tinted(const QImage& templateImage, const QColor& ink) {
    QImage result = templateImage.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&result);
    // SourceIn keeps the ink in proportion to the alpha already there, so the template's own
    // colour does not matter.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(QRectF(QPointF(0, 0), result.deviceIndependentSize()), ink);
    return result;
}

}  // namespace MenuBarIcon

}  // namespace tw

/*
 * Paints a tile with a vertical accent gradient, then sets the glyph's two halves on it in white,
 * pushed apart when the size would leave too small a gap. Tile and halves are rounded to whole
 * pixels, and fillOnto() stretches each half to its rounded target. icon() repeats the drawing for
 * each theme size instead of scaling one image, so each gets its own rounding and gap.
 */
#include "ui/look/AppIcon.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <cmath>
#include <utility>

#include "ui/look/MenuBarIcon.h"
#include "ui/look/Palette.h"
#include "ui/look/Shapes.h"

namespace tw {

namespace AppIcon {

namespace {

constexpr qreal gridSide = 1024;
constexpr qreal gridTile = 824;
constexpr qreal tileRadius = 0.225;  // of the tile's side
constexpr qreal glyphShare = 0.5;    // of the tile's side, the glyph's height
constexpr qreal minimumGap = 1.6;    // pixels between the shelves

// Edges on whole pixels, so the small sizes stay sharp.
QRectF snapped(const QRectF& rect) {
    return QRectF(QPointF(std::round(rect.left()), std::round(rect.top())),
                  QPointF(std::round(rect.right()), std::round(rect.bottom())));
}

QRectF tileRect(int pixels) {
    // At 48 pixels the side is 48 * 824 / 1024 = 38.625 and the margin 4.6875, which rounds to
    // edges at 5 and 43. At 16 the side is 14 with a margin of 1.
    const qreal side = pixels >= 48 ? pixels * gridTile / gridSide : pixels - 2;
    const qreal margin = (pixels - side) / 2;
    return snapped(QRectF(margin, margin, side, side));
}

// Draws `shape` stretched from its own bounds onto `target`.
void fillOnto(QPainter& painter, const QPainterPath& shape, const QRectF& target, const QColor& color) {
    const QRectF from = shape.boundingRect();
    painter.save();
    // The steps reach the path in reverse: its corner moves to the origin, it is scaled, then
    // moved to the target. The shape needs a width and height above zero, since both are divisors.
    painter.translate(target.topLeft());
    painter.scale(target.width() / from.width(), target.height() / from.height());
    painter.translate(-from.topLeft());
    painter.fillPath(shape, color);
    painter.restore();
}

}  // namespace

const std::vector<int>& themeSizes() {
    static const std::vector<int> sizes{TWINSHELF_ICON_SIZES};
    return sizes;
}

QImage image(int pixels) {
    QImage result(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, so it is cleared before anything is drawn.
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::Antialiasing);

    const QRectF tile = tileRect(pixels);
    const QColor accent = Palette::light().accent;
    QLinearGradient fill(tile.topLeft(), tile.bottomLeft());
    fill.setColorAt(0, accent.lighter(118));
    fill.setColorAt(1, accent.darker(112));
    painter.fillPath(roundedPath(tile, tile.width() * tileRadius), fill);

    // The glyph's two shelves, moved apart where their gap would blur into one block at small sizes.
    const QPainterPath& glyph = MenuBarIcon::glyph();
    const QRectF box = glyph.boundingRect();
    // Cutting at mid-height parts the shelves only while their gap lies across the middle of the
    // glyph's bounds.
    QPainterPath upperHalf, lowerHalf;
    upperHalf.addRect(QRectF(box.left(), box.top(), box.width(), box.height() / 2));
    lowerHalf.addRect(QRectF(box.left(), box.center().y(), box.width(), box.height() / 2));
    const QPainterPath upper = glyph.intersected(upperHalf);
    const QPainterPath lower = glyph.intersected(lowerHalf);
    const qreal scale = tile.height() * glyphShare / box.height();
    const qreal gap = (lower.boundingRect().top() - upper.boundingRect().bottom()) * scale;
    // A scaled gap of 1.0 lacks 0.6 pixels, so each shelf moves 0.3 outwards; a gap of 1.6 or more
    // gives zero.
    const qreal spread = std::max<qreal>(0, minimumGap - gap) / 2;

    const QPointF origin = tile.center() - QPointF(box.width(), box.height()) * scale / 2;
    for (const auto& [shelf, shift] : {std::pair{&upper, -spread}, std::pair{&lower, spread}}) {
        const QRectF bounds = shelf->boundingRect();
        const QRectF target(origin + bounds.topLeft() * scale + QPointF(0, shift), bounds.size() * scale);
        fillOnto(painter, *shelf, snapped(target), Qt::white);
    }
    return result;
}

QIcon icon() {
    QIcon all;
    for (int pixels : themeSizes()) all.addPixmap(QPixmap::fromImage(image(pixels)));
    return all;
}

}  // namespace AppIcon

}  // namespace tw

/*
 * Paints one icon at a fixed size and looks its colours up in the current palette at each paint,
 * so no colour is stored that could go stale.
 */
#include "ui/windows/PaletteIcon.h"

#include <QPainter>

#include "ui/look/Shapes.h"
#include "ui/look/Theme.h"

namespace tw {

PaletteIcon::PaletteIcon(TwIcon icon, int size, PaletteColor color, std::optional<Tile> tile, QWidget* parent)
    : QWidget(parent), icon(icon), iconSize(size), color(color), tile(tile) {
    const int side = tile ? tile->size : size;
    setFixedSize(side, side);
}

void PaletteIcon::paintEvent(QPaintEvent*) {
    const Palette& palette = Theme::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (tile) fillRounded(painter, QRectF(rect()), tile->radius, palette.*(tile->fill));
    // Centres the icon: 20 in a tile of 36 gives 8, and 17 gives 9.5. Without a tile the offset is
    // 0.
    const double offset = (width() - iconSize) / 2.0;
    drawIcon(painter, icon, QPointF(offset, offset), iconSize, palette.*color);
}

}  // namespace tw

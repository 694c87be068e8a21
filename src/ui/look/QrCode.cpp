/*
 * Turns a text into a QR symbol and paints it on a white square in the middle of a card. Each
 * paint runs the whole path again: qrModules encodes, qrPlacement picks the cell size, and
 * paintQrGrid fills the dark cells. The widget keeps just the text, so a change needs no more than
 * a repaint.
 */
#include "ui/look/QrCode.h"

#include <qrencode.h>

#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <memory>

#include "ui/look/Palette.h"
#include "ui/look/Shapes.h"
#include "ui/look/Theme.h"

namespace tw {

namespace {

constexpr double kSquare = 227;     // the white square and the canvas on it
constexpr double kCodeSpace = 203;  // room for the grid plus a cell of margin on each side
constexpr std::uint32_t kInk = 0xFF07101A;

}  // namespace

std::optional<QrGrid> qrModules(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    // The encoder's result is owned here and freed on both returns; the grid is a copy that
    // outlives it.
    const std::unique_ptr<QRcode, void (*)(QRcode*)> code(
        QRcode_encodeData(int(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.constData()), 0,
                          QR_ECLEVEL_M),
        QRcode_free);
    if (!code || code->width <= 0) return std::nullopt;
    QrGrid grid;
    grid.size = code->width;
    grid.bits.resize(size_t(grid.size) * grid.size);
    // The encoder marks a dark module in the lowest bit of its byte.
    for (size_t i = 0; i < grid.bits.size(); ++i) grid.bits[i] = code->data[i] & 1;
    return grid;
}

QrPlacement qrPlacement(int modules, const QSizeF& canvas) {
    QrPlacement at;
    // Rounding down keeps cells whole and the symbol inside its space. 21 modules give floor(203 /
    // 23) = 8, a span of 184 and, on a 227 canvas, an offset of 21.5 + 8 = 29.5. The largest
    // symbol, 177 modules, still gets 1.
    at.cell = int(std::floor(kCodeSpace / (modules + 2)));
    const double span = double(modules + 2) * at.cell;
    at.x0 = (canvas.width() - span) / 2 + at.cell;
    at.y0 = (canvas.height() - span) / 2 + at.cell;
    return at;
}

void paintQrGrid(QPainter& painter, const QRectF& canvas, const QrGrid& grid) {
    const QrPlacement at = qrPlacement(grid.size, canvas.size());
    // Collecting the cells in one path lets neighbours fill as one shape; filled singly at
    // half-pixel offsets, their antialiased edges would show seams.
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    for (int r = 0; r < grid.size; ++r)
        for (int c = 0; c < grid.size; ++c)
            if (grid.dark(r, c))
                path.addRect(canvas.left() + at.x0 + c * at.cell, canvas.top() + at.y0 + r * at.cell, at.cell,
                             at.cell);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(path, argbColor(kInk));
    painter.restore();
}

void paintQrCard(QPainter& painter, const QRectF& frame, const QString& text, const Palette& palette) {
    fillRounded(painter, frame, 12, palette.tile);
    const QRectF square(frame.center() - QPointF(kSquare / 2, kSquare / 2), QSizeF(kSquare, kSquare));
    fillRounded(painter, square, 12, Qt::white);
    if (const auto grid = qrModules(text)) paintQrGrid(painter, square, *grid);
}

QrView::QrView(const QString& text, QWidget* parent) : QWidget(parent), textValue(text) {}

void QrView::setText(const QString& text) {
    if (text == textValue) return;
    textValue = text;
    update();
}

void QrView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintQrCard(painter, rect(), textValue, Theme::of(this));
}

}  // namespace tw

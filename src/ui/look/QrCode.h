#pragma once

#include <QRectF>
#include <QString>
#include <QWidget>
#include <optional>
#include <vector>

class QPainter;

namespace tw {

struct Palette;

// The modules of a QR symbol, row by row from the top, each row left to right; true is dark.
struct QrGrid {
    int size = 0;
    std::vector<bool> bits;

    bool dark(int row, int column) const { return bits[size_t(row) * size + column]; }
};

// The symbol for the UTF-8 bytes of the text, 8-bit mode, error correction level M. None when the
// encoder gives none (an empty or too long text).
std::optional<QrGrid> qrModules(const QString& text);

// Where the grid sits in its square canvas: whole cells, one cell of margin, centred (half pixels allowed).
struct QrPlacement {
    int cell = 0;
    double x0 = 0;
    double y0 = 0;
};
QrPlacement qrPlacement(int modules, const QSizeF& canvas);

// The grid's dark modules in the fixed ink, the same in both palettes.
void paintQrGrid(QPainter& painter, const QRectF& canvas, const QrGrid& grid);

// The whole view: a tile-coloured card over the frame, a white 227-point square in its middle and the code
// on it (the square stays empty when there is no code).
void paintQrCard(QPainter& painter, const QRectF& frame, const QString& text, const Palette& palette);

// Shows a text as a QR code; sized by its owner.
class QrView : public QWidget {
public:
    explicit QrView(const QString& text = {}, QWidget* parent = nullptr);

    void setText(const QString& text);
    QSize sizeHint() const override { return {432, 275}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString textValue;
};

}  // namespace tw

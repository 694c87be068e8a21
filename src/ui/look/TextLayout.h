#pragma once

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QString>
#include <vector>

class QPainter;

namespace tw {

// Plain-text setting used by every painted text: never markup, never a shortcut marker.
enum class Truncation { end, middle };

struct TextStyle {
    QFont font{};
    QColor color{};
    // Horizontal alignment of each line and vertical alignment of the block within its rectangle.
    Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter;
    int maxLines = 1;  // 0: as many lines as the text needs
    qreal lineSpacing = 0;
    Truncation truncation = Truncation::end;
    bool shrink = false;  // one line only: tighten, then shrink to 0.85, before truncating
};

// The lines of a text broken for one width, in the units of the scaled font.
struct TextBlock {
    std::vector<QString> lines;
    std::vector<qreal> widths;
    QFont font;  // the style's font, tightened when shrinking asked for it
    qreal scale = 1;
    qreal lineHeight = 0;
    qreal ascent = 0;
    qreal lineSpacing = 0;
    bool truncated = false;

    qreal height() const;  // in painted units, scale included
    qreal width() const;
};

TextBlock layoutText(const QString& text, const TextStyle& style, qreal width);

// Width of the text on one line, unbroken (the widest line when it holds line breaks).
qreal naturalTextWidth(const QString& text, const QFont& font);

// Height of the block for a width, with the style's line limit.
qreal textHeight(const QString& text, const TextStyle& style, qreal width);

void paintTextBlock(QPainter& painter, const QRectF& rect, const TextBlock& block, const TextStyle& style);
void paintText(QPainter& painter, const QRectF& rect, const QString& text, const TextStyle& style);

}  // namespace tw

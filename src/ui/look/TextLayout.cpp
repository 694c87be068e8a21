/*
 * Fits text into a width and paints it. layoutText turns a text and its style into a block of
 * finished lines with their widths, by a one-line or a wrapping path, and paintTextBlock places
 * those lines without measuring again. Line widths and heights in a block are unscaled; its scale
 * is applied by width(), height() and the painter. Painting takes the font from the block, which
 * may be tightened, and just colour and alignment from the style.
 */
#include "ui/look/TextLayout.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

namespace tw {

namespace {

constexpr qreal smallestScale = 0.85;
// Tightening takes at most this share of the font's size from the space after each character.
constexpr qreal tightestTracking = 0.05;

// Each break becomes one space, so the text keeps its length and one line never turns into
// several.
QString oneLine(QString text) {
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QChar::LineSeparator, QLatin1Char(' '));
    text.replace(QChar::ParagraphSeparator, QLatin1Char(' '));
    return text;
}

QString elided(const QString& text, const QFont& font, Truncation truncation, qreal width) {
    return QFontMetricsF(font).elidedText(
        text, truncation == Truncation::middle ? Qt::ElideMiddle : Qt::ElideRight, std::max<qreal>(width, 0));
}

qreal fontSize(const QFont& font) {
    // A font set in points reports a pixel size of -1, so the point size stands in.
    return font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF();
}

// One line: shorten by tightening and shrinking as the style allows, then truncate.
void layoutOneLine(const QString& text, const TextStyle& style, qreal width, TextBlock& block) {
    const QString line = oneLine(text);
    qreal natural = QFontMetricsF(block.font).horizontalAdvance(line);
    if (style.shrink && natural > width && !line.isEmpty()) {
        // The missing width is spread over the characters, up to the limit. At size 14, 20
        // characters measuring 110 in a width of 100 need -0.5 each and fit. In 90 they would need
        // -1, get -0.7, measure 96 and are scaled by 90 / 96.
        const qreal perChar = (width - natural) / line.size();
        const qreal tracking = std::max(perChar, -tightestTracking * fontSize(style.font));
        block.font.setLetterSpacing(QFont::AbsoluteSpacing, tracking);
        natural = QFontMetricsF(block.font).horizontalAdvance(line);
        if (natural > width) block.scale = std::max(smallestScale, width / natural);
    }
    // Lines are measured unscaled, so the width is converted the same way: 70 at the smallest
    // scale of 0.85 leaves room for about 82.
    const qreal room = width / block.scale;
    QString shown = line;
    // The tolerance absorbs rounding from the division, which could otherwise truncate a line
    // scaled to fit exactly.
    if (natural > room + 0.01) {
        shown = elided(line, block.font, style.truncation, room);
        block.truncated = true;
    }
    block.lines.push_back(shown);
    block.widths.push_back(QFontMetricsF(block.font).horizontalAdvance(shown));
}

void layoutLines(const QString& text, const TextStyle& style, qreal width, TextBlock& block) {
    QString prepared = text;
    // QTextLayout breaks at the line separator, not at a newline. The swap is one character for
    // one, so positions stay valid.
    prepared.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(prepared, block.font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    std::vector<std::pair<int, int>> ranges;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max<qreal>(width, 1));
        ranges.emplace_back(line.textStart(), line.textLength());
    }
    layout.endLayout();

    const QFontMetricsF metrics(block.font);
    // A maxLines of zero or less means no limit.
    const size_t limit = style.maxLines > 0 ? size_t(style.maxLines) : ranges.size();
    for (size_t i = 0; i < ranges.size() && i < limit; ++i) {
        QString line;
        if (i + 1 == limit && ranges.size() > limit) {
            // The last allowed line takes the whole remaining text, not just its own wrapped part,
            // so that eliding fills the width and ends in an ellipsis.
            line = elided(oneLine(prepared.mid(ranges[i].first)), block.font, Truncation::end, width);
            block.truncated = true;
        } else {
            // Trailing spaces and the break character are dropped, so that right-aligned and
            // centred lines are placed by their visible text.
            line = prepared.mid(ranges[i].first, ranges[i].second);
            while (!line.isEmpty() && line.back().isSpace()) line.chop(1);
        }
        block.widths.push_back(metrics.horizontalAdvance(line));
        block.lines.push_back(line);
    }
    // A block has at least one line, so an empty text still takes up one line's height.
    if (block.lines.empty()) {
        block.lines.emplace_back();
        block.widths.push_back(0);
    }
}

}  // namespace

qreal TextBlock::height() const {
    // The size is unsigned, so subtracting 1 from an empty list would wrap around. Two lines of 17
    // with spacing 3 at scale 1 give 37.
    if (lines.empty()) return 0;
    return (lines.size() * lineHeight + (lines.size() - 1) * lineSpacing) * scale;
}

qreal TextBlock::width() const {
    const auto widest = std::max_element(widths.begin(), widths.end());
    return widest == widths.end() ? 0 : *widest * scale;
}

TextBlock layoutText(const QString& text, const TextStyle& style, qreal width) {
    TextBlock block;
    block.font = style.font;
    const QFontMetricsF metrics(style.font);
    // Metrics come from the style's font before any tightening, which changes only horizontal
    // spacing.
    block.lineHeight = metrics.height();
    block.ascent = metrics.ascent();
    block.lineSpacing = style.lineSpacing;
    if (style.maxLines == 1)
        layoutOneLine(text, style, width, block);
    else
        layoutLines(text, style, width, block);
    return block;
}

qreal naturalTextWidth(const QString& text, const QFont& font) {
    const QFontMetricsF metrics(font);
    qreal widest = 0;
    // Works on a copy, because replace changes the string in place. The widest line counts, and
    // rounding up keeps a widget sized by it from being a fraction too narrow.
    for (const QString& line : QString(text).replace(QChar::LineSeparator, QLatin1Char('\n')).split('\n'))
        widest = std::max(widest, metrics.horizontalAdvance(line));
    return std::ceil(widest);
}

qreal textHeight(const QString& text, const TextStyle& style, qreal width) {
    return layoutText(text, style, width).height();
}

void paintTextBlock(QPainter& painter, const QRectF& rect, const TextBlock& block, const TextStyle& style) {
    qreal top = rect.top();
    // With neither flag the text starts at the top. A centred block taller than the rectangle
    // sticks out equally above and below.
    if (style.alignment & Qt::AlignVCenter)
        top += (rect.height() - block.height()) / 2;
    else if (style.alignment & Qt::AlignBottom)
        top += rect.height() - block.height();

    painter.save();
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(block.font);
    painter.setPen(style.color);
    // Moving before scaling keeps the offset in the caller's units. From here on positions are
    // unscaled, so the rectangle's width is divided by the scale to match the stored line widths.
    painter.translate(rect.left(), top);
    painter.scale(block.scale, block.scale);
    const qreal room = rect.width() / block.scale;
    for (size_t i = 0; i < block.lines.size(); ++i) {
        qreal x = 0;
        if (style.alignment & Qt::AlignHCenter)
            x = (room - block.widths[i]) / 2;
        else if (style.alignment & Qt::AlignRight)
            x = room - block.widths[i];
        const qreal baseline = i * (block.lineHeight + block.lineSpacing) + block.ascent;
        // drawText with a point takes the string as it is: no markup, no shortcut marker.
        painter.drawText(QPointF(x, baseline), block.lines[i]);
    }
    painter.restore();
}

void paintText(QPainter& painter, const QRectF& rect, const QString& text, const TextStyle& style) {
    paintTextBlock(painter, rect, layoutText(text, style, rect.width()), style);
}

}  // namespace tw

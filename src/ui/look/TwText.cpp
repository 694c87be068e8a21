/*
 * Shows one plain text through the TextLayout functions and tells Qt layouts how much room it
 * needs. Setters write into a base style; those that affect the size hints go through changed(),
 * the others only ask for a repaint. The colour is kept apart as a palette member and joins the
 * style in style(), at paint time.
 */
#include "ui/look/TwText.h"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

#include "ui/look/Fonts.h"
#include "ui/look/Theme.h"

namespace tw {

TwText::TwText(QWidget* parent) : QWidget(parent) {
    base.font = TwFont::regular(14);
    changed();
}

TwText::TwText(const QString& text, const QFont& font, PaletteColor color, QWidget* parent)
    : QWidget(parent), content(text), color(color) {
    base.font = font;
    changed();
}

void TwText::setText(const QString& text) {
    if (text == content) return;
    content = text;
    changed();
}

void TwText::setTextFont(const QFont& font) {
    base.font = font;
    changed();
}

void TwText::setColor(PaletteColor newColor) {
    color = newColor;
    update();
}

void TwText::setAlignment(Qt::Alignment alignment) {
    base.alignment = alignment;
    update();
}

void TwText::setMaxLines(int lines) {
    base.maxLines = lines;
    changed();
}

void TwText::setLineSpacing(qreal spacing) {
    base.lineSpacing = spacing;
    changed();
}

void TwText::setTruncation(Truncation truncation) {
    base.truncation = truncation;
    update();
}

void TwText::setShrink(bool shrink) {
    base.shrink = shrink;
    update();
}

TextStyle TwText::style(const Palette& palette) const {
    TextStyle s = base;
    s.color = palette.*color;
    return s;
}

// Replaces the whole size policy, so one set from outside lasts only until the next change of
// text, font, line limit or line spacing. The height-for-width flag has to follow the line limit,
// which may have just changed.
void TwText::changed() {
    QSizePolicy policy(QSizePolicy::Preferred,
                       base.maxLines == 1 ? QSizePolicy::Fixed : QSizePolicy::Preferred);
    policy.setHeightForWidth(hasHeightForWidth());
    setSizePolicy(policy);
    updateGeometry();
    update();
}

QSize TwText::sizeHint() const {
    const int width = int(naturalTextWidth(content, base.font));
    if (base.maxLines == 1) return {width, int(std::ceil(QFontMetricsF(base.font).height()))};
    // The preferred size is that of the unbroken text; a layout that gives less width asks
    // heightForWidth() for the taller block.
    return {width, heightForWidth(width)};
}

// A single line keeps its full height, while a text that may wrap can also be squeezed to no
// height.
QSize TwText::minimumSizeHint() const {
    // Truncation lets a layout give the text less than its natural width.
    return {0, base.maxLines == 1 ? sizeHint().height() : 0};
}

bool TwText::hasHeightForWidth() const {
    return base.maxLines != 1;
}

int TwText::heightForWidth(int width) const {
    // Rounded up so that the last line keeps its full height: 41.2 becomes 42.
    return int(std::ceil(textHeight(content, base, width)));
}

void TwText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintText(painter, rect(), content, style(Theme::of(this)));
}

}  // namespace tw

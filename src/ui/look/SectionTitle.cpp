/*
 * Draws a section heading in capitals, through a free function or a widget that reports its size
 * to layouts. The size hint measures the same upper-cased text in the same font as the painting,
 * so the two must change together.
 */
#include "ui/look/SectionTitle.h"

#include <QPainter>

#include "ui/look/Fonts.h"
#include "ui/look/TextLayout.h"
#include "ui/look/Theme.h"

namespace tw {

namespace {

constexpr int titleHeight = 18;

QFont titleFont() {
    return TwFont::semiBold(14);
}

}  // namespace

void paintSectionTitle(QPainter& painter, const QRectF& rect, const QString& text, const Palette& palette) {
    // QString::toUpper is the language-independent mapping.
    paintText(painter, rect, text.toUpper(), TextStyle{.font = titleFont(), .color = palette.secondary});
}

SectionTitle::SectionTitle(const QString& text, QWidget* parent) : QWidget(parent), content(text) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void SectionTitle::setText(const QString& text) {
    content = text;
    // The hint's width follows the text, so the layout has to ask again as well as repaint.
    updateGeometry();
    update();
}

QSize SectionTitle::sizeHint() const {
    return {int(naturalTextWidth(content.toUpper(), titleFont())), titleHeight};
}

// Zero width lets a narrow layout squeeze the title below its text's width.
QSize SectionTitle::minimumSizeHint() const {
    return {0, titleHeight};
}

void SectionTitle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintSectionTitle(painter, rect(), content, Theme::of(this));
}

}  // namespace tw

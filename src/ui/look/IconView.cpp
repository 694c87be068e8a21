/*
 * Holds an icon and a colour and redraws only when a setter brings a different value.
 */
#include "ui/look/IconView.h"

#include <QPainter>

namespace tw {

IconView::IconView(TwIcon icon, int size, const QColor& color, QWidget* parent)
    : QWidget(parent), iconValue(icon), colorValue(color) {
    setFixedSize(size, size);
    setAttribute(Qt::WA_TranslucentBackground);
}

void IconView::setIcon(TwIcon icon) {
    if (iconValue == icon) return;
    iconValue = icon;
    update();
}

void IconView::setColor(const QColor& color) {
    if (colorValue == color) return;
    colorValue = color;
    update();
}

void IconView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The widget is a fixed square, so its width serves as the icon's size.
    drawIcon(painter, iconValue, QPointF(0, 0), width(), colorValue);
}

}  // namespace tw

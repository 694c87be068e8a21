#include "ui/look/IconView.h"

#include <QPainter>

namespace tw {

IconView::IconView(TwIcon icon, int size, const QColor& color, QWidget* parent)
    : QWidget(parent), icon_(icon), color_(color) {
    setFixedSize(size, size);
    setAttribute(Qt::WA_TranslucentBackground);
}

void IconView::setIcon(TwIcon icon) {
    if (icon_ == icon) return;
    icon_ = icon;
    update();
}

void IconView::setColor(const QColor& color) {
    if (color_ == color) return;
    color_ = color;
    update();
}

void IconView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    drawIcon(painter, icon_, QPointF(0, 0), width(), color_);
}

}  // namespace tw

#include "app/MainContent.h"

#include <QPainter>
#include <QPainterPath>

#include "app/AppModel.h"

namespace tw {

FrameColours frameColours(bool dark) {
    if (dark)
        return {QColor::fromRgba(0xFF020A10), QColor::fromRgba(0xFF14283E), QColor::fromRgba(0x1AFFFFFF)};
    return {QColor::fromRgba(0xFFECF6FE), QColor::fromRgba(0xFFFFFFFF), QColor::fromRgba(0xFFD7E5E5)};
}

MainContent::MainContent(AppModel& model, QWidget* parent)
    : QWidget(parent),
      model(model),
      colours(frameColours(false)),
      sidebar(new QWidget(this)),
      panel(new QWidget(this)) {
    setMinimumSize(900, 600);
    // The welcome view sits 1 unit in from the card's edge, the device panel 25.
    connect(&model, &AppModel::phonesChanged, this, &MainContent::placeSlots);
    placeSlots();
}

void MainContent::setDark(bool dark) {
    colours = frameColours(dark);
    update();
}

QRect MainContent::cardRect() const {
    return QRect(sidebarWidth, 0, width() - sidebarWidth - cardOuterPadding, height() - cardOuterPadding);
}

void MainContent::placeSlots() {
    sidebar->setGeometry(0, 0, sidebarWidth, height());
    const int inset = model.phones().empty() ? welcomePadding : panelPadding;
    panel->setGeometry(cardRect().adjusted(inset, inset, -inset, -inset));
}

void MainContent::resizeEvent(QResizeEvent*) {
    placeSlots();
}

void MainContent::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), colours.grouped);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF card = cardRect();
    QPainterPath shape;
    shape.addRoundedRect(card, cardRadius, cardRadius);
    painter.fillPath(shape, colours.card);
    // The 1-unit border stays inside the card's edge.
    QPainterPath edge;
    edge.addRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), cardRadius - 0.5, cardRadius - 0.5);
    painter.setPen(QPen(colours.border, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(edge);
}

}  // namespace tw

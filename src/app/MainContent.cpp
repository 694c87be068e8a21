#include "app/MainContent.h"

#include <QPainter>

#include "app/AppModel.h"
#include "ui/look/Shapes.h"
#include "ui/look/Theme.h"
#include "ui/windows/WelcomeView.h"

namespace tw {

MainContent::MainContent(AppModel& model, QWidget* parent)
    : QWidget(parent), model(model), sidebar(new QWidget(this)), panel(new QWidget(this)) {
    setMinimumSize(900, 600);
    Theme::markThemed(this);
    connect(&model, &AppModel::phonesChanged, this, &MainContent::placeSlots);
    placeSlots();
}

QRect MainContent::cardRect() const {
    return QRect(sidebarWidth, 0, width() - sidebarWidth - cardOuterPadding, height() - cardOuterPadding);
}

void MainContent::placeSlots() {
    sidebar->setGeometry(0, 0, sidebarWidth, height());
    const int inset = model.phones().empty() ? welcomePadding : panelPadding;
    panel->setGeometry(cardRect().adjusted(inset, inset, -inset, -inset));
    showCardView();
    cardView->setGeometry(panel->rect());
}

void MainContent::showCardView() {
    const bool welcome = model.phones().empty();
    if (cardView && cardShowsWelcome == welcome) return;
    delete cardView;
    cardShowsWelcome = welcome;
    cardView = new WelcomeView(model, panel);
    cardView->show();
}

void MainContent::resizeEvent(QResizeEvent*) {
    placeSlots();
}

void MainContent::paintEvent(QPaintEvent*) {
    const Palette& colours = Theme::of(this);
    QPainter painter(this);
    painter.fillRect(rect(), colours.grouped);
    const QRectF card = cardRect();
    fillRounded(painter, card, cardRadius, colours.card);
    strokeRoundedInside(painter, card, cardRadius, colours.border);
}

}  // namespace tw

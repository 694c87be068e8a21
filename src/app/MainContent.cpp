/*
 * Lays out the main window's content: the sidebar at the left and, beside it, a painted card that
 * holds the welcome view while there are no phones and the device panel otherwise. A resize and a
 * change of phones both go through placeSlots, which has showCardView pick the view before sizing
 * it.
 */
#include "app/MainContent.h"

#include <QPainter>

#include "model/AppModel.h"
#include "ui/look/Shapes.h"
#include "ui/look/Theme.h"
#include "ui/windows/DevicePanel.h"
#include "ui/windows/Sidebar.h"
#include "ui/windows/WelcomeView.h"

namespace tw {

MainContent::MainContent(AppModel& model, QWidget* parent)
    : QWidget(parent),
      model(model),
      sidebar(new Sidebar(model, DeviceActions::of(model), this)),
      panel(new QWidget(this)) {
    setMinimumSize(900, 600);
    Theme::markThemed(this);
    connect(&model, &AppModel::phonesChanged, this, &MainContent::placeSlots);
    placeSlots();
}

// The card touches the top edge and the sidebar; the outer padding is left free only at the right
// and the bottom.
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
    // Phones coming or going without the list turning empty or non-empty keep the view that is
    // there.
    if (cardView && cardShowsWelcome == welcome) return;
    if (cardView) {
        // The old view may be the sender of this change.
        cardView->hide();
        cardView->deleteLater();
    }
    cardShowsWelcome = welcome;
    if (welcome)
        cardView = new WelcomeView(model, panel);
    else
        cardView = new DevicePanel(model, DeviceActions::of(model), panel);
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

/*
 * Shows the linked devices and keeps them in step with the model. Seven model signals start one
 * zero-length timer, whose timeout runs refresh(); that rereads the model and updates the title,
 * rows, update card, buttons and login switch. User input goes the other way, into the model, the
 * device actions or the update driver, and comes back as a later refresh when the model signals a
 * change. rowById owns the lookup from device id to row, while shownOrder holds the order on
 * screen.
 */
#include "ui/windows/Sidebar.h"

#include <QPainter>
#include <QScrollArea>

#include "model/AppModel.h"
#include "ui/look/Buttons.h"
#include "ui/look/DeviceItem.h"
#include "ui/look/Fonts.h"
#include "ui/look/Layouts.h"
#include "ui/look/SectionTitle.h"
#include "ui/look/Theme.h"
#include "ui/look/Toggle.h"
#include "ui/look/TwText.h"
#include "ui/windows/UpdateCard.h"
#include "updates/UpdateDriver.h"
#include "updates/UpdateText.h"

namespace tw {

Sidebar::Sidebar(AppModel& model, DeviceActions actions, QWidget* parent)
    : QWidget(parent),
      model(model),
      actions(std::move(actions)),
      title(new SectionTitle),
      empty(new TwText(QStringLiteral("No iPhones yet"), TwFont::regular(14), &Palette::secondary)),
      updateHolder(new QWidget),
      addPhone(new TwButton(ButtonKind::secondary, QStringLiteral("Add iPhone"), TwIcon::plus, true)),
      addComputer(new TwButton(ButtonKind::secondary, QStringLiteral("Add computer"), TwIcon::plus, true)),
      login(new TwToggle(QStringLiteral("Open at login"))),
      version(new TwText(appVersionText(), TwFont::regular(12), &Palette::secondary)) {
    auto* column = columnLayout(this);
    column->addWidget(padded(title, QMargins(28, 16, 0, 12)));

    auto* listContent = new QWidget;
    auto* listColumn = columnLayout(listContent);
    listColumn->addWidget(padded(empty, QMargins(12, 4, 0, 0)));
    auto* rowHolder = new QWidget;
    rowColumn = columnLayout(rowHolder, 8);
    listColumn->addWidget(rowHolder);
    listColumn->addStretch(1);
    scroller = plainScrollArea(listContent);
    // The list alone has a stretch, so it takes the spare height and keeps everything below it at
    // the bottom.
    column->addWidget(padded(scroller, QMargins(16, 0, 16, 0)), 1);

    // refresh() and refreshCard() reach this layout through updateHolder->layout(), so it has to
    // exist before the first refresh.
    columnLayout(updateHolder);
    column->addWidget(updateHolder);
    column->addWidget(padded(addPhone, QMargins(16, 8, 16, 0)));
    column->addWidget(padded(addComputer, QMargins(16, 8, 16, 0)));

    login->setLabelFont(TwFont::regular(14), &Palette::text);
    login->setFixedHeight(20);
    column->addWidget(padded(login, QMargins(28, 16, 28, 8)));
    version->setFixedHeight(16);
    column->addWidget(padded(version, QMargins(28, 0, 0, 16)));

    // The model is the connection's context, so the lambda cannot run with a reference to a model
    // that is gone.
    connect(addPhone, &QPushButton::clicked, &model, [&model] { model.setSheet(AppModel::Sheet::addPhone); });
    connect(addComputer, &QPushButton::clicked, &model,
            [&model] { model.setSheet(AppModel::Sheet::addComputer); });
    // Listens to clicked, not toggled: setChecked() does not emit clicked, so refresh() can set
    // the switch without writing back to the model.
    connect(login, &QAbstractButton::clicked, this, &Sidebar::loginFlipped);

    refreshSoon.setSingleShot(true);
    refreshSoon.setInterval(0);
    connect(&refreshSoon, &QTimer::timeout, this, &Sidebar::refresh);
    // Restarting the timer merges all signals of one event loop round into a single refresh. It
    // also lets a click on the update card finish before refreshCard() deletes that card.
    const auto later = [this] { refreshSoon.start(); };
    for (const auto signal : {&AppModel::phonesChanged, &AppModel::pairsChanged, &AppModel::selectionChanged,
                              &AppModel::phoneStatesChanged, &AppModel::progressChanged,
                              &AppModel::autostartChanged, &AppModel::updateChanged})
        connect(&model, signal, this, later);
    refresh();
}

// Reads the setting back instead of trusting the click: if switching on is refused, autostart() is
// still false and the switch returns to off.
void Sidebar::loginFlipped(bool enabled) {
    model.setAutostart(enabled);
    // What the system reports, also when it refused and nothing was published.
    login->setChecked(model.autostart());
}

// The entries hold their own copies of the id and the actions, and a pointer to the model, so they
// do not depend on the row or the sidebar; the model must outlive them. An unknown id gets the
// iPhone wording.
std::vector<MenuEntry> Sidebar::rowMenuEntries(const std::string& phoneId) const {
    const Phone* phone = model.published().findPhone(phoneId);
    const bool computer = phone && phone->computer;
    AppModel* target = &model;
    const DeviceActions& act = actions;
    return {
        {QStringLiteral("Rename..."),
         [target, act, phoneId] {
             // Renaming selects the device first; unlinking leaves the selection as it is.
             target->setSelectedPhone(phoneId);
             act.renamePhone(phoneId);
         }},
        {computer ? QStringLiteral("Unlink computer...") : QStringLiteral("Unlink iPhone..."),
         [act, phoneId] { act.unlinkPhone(phoneId); }},
    };
}

DeviceItem* Sidebar::row(const std::string& phoneId) const {
    const auto found = rowById.find(phoneId);
    return found == rowById.end() ? nullptr : found->second;
}

std::vector<DeviceItem*> Sidebar::rows() const {
    std::vector<DeviceItem*> shown;
    for (const std::string& id : shownOrder) shown.push_back(row(id));
    return shown;
}

DeviceItem* Sidebar::makeRow(const std::string& phoneId) {
    auto* item = new DeviceItem;
    item->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(item, &DeviceItem::clicked, this, [this, phoneId] { model.setSelectedPhone(phoneId); });
    // The entries are built when the menu is asked for, so the wording fits the device as the
    // model knows it then.
    connect(item, &QWidget::customContextMenuRequested, this,
            [this, phoneId, item] { MenuActions::popUp(rowMenuEntries(phoneId), item); });
    return item;
}

void Sidebar::refreshRows() {
    const std::vector<Phone>& phones = model.phones();
    std::vector<std::string> order;
    for (const Phone& phone : phones) order.push_back(phone.id);
    dropMissing(rowById, order, [](DeviceItem* item) { return item; });
    for (const Phone& phone : phones) {
        // A new id makes operator[] insert a null pointer, which is how a missing row is noticed.
        // The reference then stores the new row straight into the map.
        DeviceItem*& item = rowById[phone.id];
        if (!item) item = makeRow(phone.id);
        const PhoneStatus status = model.phoneState(phone.id, false);
        DeviceItemLook look;
        look.title = QString::fromStdString(phoneTitle(phone));
        look.status = status.text;
        look.progress = status.progress;
        look.selected = phone.id == model.selectedPhone();
        look.computer = phone.computer;
        item->setLook(look);
    }
    // Comes last because the callback looks rows up in rowById, which by now has one for every id
    // in the order.
    keepOrder<DeviceItem>(rowColumn, shownOrder, order, [this](const std::string& id) { return row(id); });
}

// Leaves an unchanged card alone, so a refresh for another reason does not take the focus or a
// half-done click from its buttons. Any other state replaces the card, and no state removes it.
void Sidebar::refreshCard() {
    const std::optional<UpdateCardState>& state = model.update();
    if (card && state && card->state() == *state) return;
    delete card;
    // Cleared at once, since the next return may leave without a new card and updateCard() would
    // hand out a deleted one.
    card = nullptr;
    updateHolder->setVisible(state.has_value());
    if (!state) return;
    card = new UpdateCard(*state);
    connect(card, &UpdateCard::updateClicked, this, [this] {
        // The driver is looked up at the click, not when the card is made, and may be null.
        if (UpdateDriver* driver = model.updates()) driver->update();
    });
    connect(card, &UpdateCard::laterClicked, this, [this] {
        if (UpdateDriver* driver = model.updates()) driver->later();
    });
    updateHolder->layout()->addWidget(card);
    card->show();  // at once, not a round later
}

void Sidebar::refresh() {
    const bool none = model.phones().empty();
    title->setText(model.hasComputers() ? QStringLiteral("Devices") : QStringLiteral("iPhones"));
    // Hides the padded wrapper and not just the label, so that its margins go too.
    empty->parentWidget()->setVisible(none);
    refreshRows();
    refreshCard();
    // Keeps 24 below the card either way: 16 plus the 8 above the Add iPhone button, or, with the
    // buttons hidden, 8 plus the 16 above the login switch.
    updateHolder->layout()->setContentsMargins(16, 8, 16, none ? 8 : 16);
    addPhone->parentWidget()->setVisible(!none);
    addComputer->parentWidget()->setVisible(!none);
    login->setChecked(model.autostart());
}

void Sidebar::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), Theme::of(this).grouped);
}

}  // namespace tw

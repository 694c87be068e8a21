/*
 * Builds the panel's widgets once and then keeps them matched to the model. Model signals do
 * little more than start a zero-interval timer; when it fires, refresh() rereads the selected
 * device, patches the cards and, if marked stale, the activity rows, and lastly sizes the card
 * list. Cards and rows live in maps by id, with separate vectors for their order, and every id in
 * an order vector must have its map entry. Commands leave through the stored actions, whether they
 * come from a button, a menu or a double click.
 */
#include "ui/windows/DevicePanel.h"

#include <QEvent>
#include <QScrollArea>

#include "model/AppModel.h"
#include "ui/look/ActivityRow.h"
#include "ui/look/Buttons.h"
#include "ui/look/FocusRing.h"
#include "ui/look/Fonts.h"
#include "ui/look/Layouts.h"
#include "ui/look/SectionTitle.h"
#include "ui/look/TwText.h"

namespace tw {

DevicePanel::DevicePanel(AppModel& model, DeviceActions actions, QWidget* parent)
    : QWidget(parent),
      model(model),
      actions(std::move(actions)),
      title(new TwText({}, TwFont::semiBold(22), &Palette::text)),
      status(new TwText({}, TwFont::regular(14), &Palette::secondary)),
      sync(new TwButton(ButtonKind::secondary, QStringLiteral("Sync now"), TwIcon::rotate)),
      menu(new TwButton(ButtonKind::round, {}, TwIcon::dots)),
      addPair(new TwButton(ButtonKind::primary, QStringLiteral("Add folder pair"), TwIcon::plus)),
      noPairs(new TwText({}, TwFont::regular(14), &Palette::secondary)),
      nothingCopied(
          new TwText(QStringLiteral("Nothing copied yet."), TwFont::regular(14), &Palette::secondary)) {
    auto* column = columnLayout(this);

    auto* header = new QWidget;
    header->setFixedHeight(52);
    auto* headerRow = rowLayout(header, 12);
    auto* lines = new QVBoxLayout;
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(4);
    title->setFixedHeight(28);
    status->setFixedHeight(20);
    lines->addWidget(title);
    lines->addWidget(status);
    lines->addStretch(1);
    headerRow->addLayout(lines, 1);
    headerRow->addSpacing(12);
    menu->setAccessibleName(QStringLiteral("iPhone menu"));
    headerRow->addWidget(padded(sync, QMargins(0, 8, 0, 0)), 0, Qt::AlignTop);
    headerRow->addWidget(padded(menu, QMargins(0, 8, 0, 0)), 0, Qt::AlignTop);
    column->addWidget(header);
    column->addSpacing(24);

    auto* heading = new QWidget;
    heading->setFixedHeight(36);
    auto* headingRow = rowLayout(heading, 8);
    headingRow->addWidget(new SectionTitle(QStringLiteral("Folder pairs")), 0, Qt::AlignVCenter);
    headingRow->addStretch(1);
    headingRow->addWidget(addPair, 0, Qt::AlignVCenter);
    column->addWidget(heading);
    column->addSpacing(24);

    // Matches the height listHeight() returns when there are no cards.
    noPairs->setFixedHeight(emptyListHeight);
    column->addWidget(noPairs);
    auto* cardHolder = new QWidget;
    cardColumn = columnLayout(cardHolder, 12);
    cardColumn->setAlignment(Qt::AlignTop);
    pairScroller = plainScrollArea(cardHolder);
    column->addWidget(pairScroller);

    column->addWidget(padded(new SectionTitle(QStringLiteral("Activity")), QMargins(0, 24, 0, 4)));
    nothingHolder = padded(nothingCopied, QMargins(4, 8, 0, 0));
    column->addWidget(nothingHolder);
    auto* activityHolder = new QWidget;
    activityColumn = columnLayout(activityHolder);
    activityColumn->setAlignment(Qt::AlignTop);
    activityScroller = plainScrollArea(activityHolder);
    // Nothing in the list takes the focus: the list itself does, so that the keys scroll it.
    activityScroller->setFocusPolicy(Qt::StrongFocus);
    new FocusFrame(*activityScroller);
    column->addWidget(activityScroller, 1);
    // With stretch 1 the activity list takes the spare height; while it is hidden, this spacer
    // absorbs the height instead and the parts above stay at the top.
    column->addStretch(0);

    // this->actions names the member, because the constructor parameter of the same name has been
    // moved from.
    connect(sync, &QPushButton::clicked, this, [this] { this->actions.syncNow(); });
    connect(menu, &QPushButton::clicked, this, [this] { MenuActions::popUp(phoneMenuEntries(), menu); });
    connect(addPair, &QPushButton::clicked, &model, [&model] { model.setSheet(AppModel::Sheet::addPair); });

    // Restarting a single-shot timer of 0 ms folds a burst of signals into one refresh:
    // phonesChanged followed directly by selectionChanged runs refresh() once, when control is
    // back in the event loop.
    refreshSoon.setSingleShot(true);
    refreshSoon.setInterval(0);
    connect(&refreshSoon, &QTimer::timeout, this, &DevicePanel::refresh);
    const auto later = [this] { refreshSoon.start(); };
    // The flag stays set until refreshActivity() clears it, so a plain later() in the same burst
    // cannot cancel the activity update.
    const auto activityLater = [this] {
        activityStale = true;
        refreshSoon.start();
    };
    // These signals leave the activity rows alone, which spares a scan of the events on every
    // progress report.
    for (const auto signal :
         {&AppModel::phoneStatesChanged, &AppModel::pairStatesChanged, &AppModel::progressChanged})
        connect(&model, signal, this, later);
    // A new selection changes which events pass the filter in refreshActivity(), so it marks the
    // activity stale just as new events do.
    for (const auto signal : {&AppModel::phonesChanged, &AppModel::pairsChanged, &AppModel::selectionChanged,
                              &AppModel::activityChanged})
        connect(&model, signal, this, activityLater);
    // The first fill runs directly; activityStale starts as true, so it includes the activity
    // rows.
    refresh();
}

// Each entry captures its own copy of the actions and the id, although act is a reference here. A
// menu left open therefore keeps acting on the device it was opened for, even if the selection
// changes meanwhile.
std::vector<MenuEntry> DevicePanel::phoneMenuEntries() const {
    const std::string id = model.selectedPhone();
    const std::optional<Phone> phone = model.selected();
    const DeviceActions& act = actions;
    return {
        {QStringLiteral("Rename..."), [act, id] { act.renamePhone(id); }},
        {phone && phone->computer ? QStringLiteral("Unlink computer...") : QStringLiteral("Unlink iPhone..."),
         [act, id] { act.unlinkPhone(id); }},
    };
}

// Builds the menu from the pair's state at the time of the call. A pair with 3 pending deletions
// and no bad names gets Open Folder, Allow Deletions and Remove Pair; one without a state gets
// only the first and the last. Ids starting with "shared:" can only be opened.
std::vector<MenuEntry> DevicePanel::pairMenuEntries(const std::string& id) const {
    const DeviceActions& act = actions;
    std::vector<MenuEntry> entries{{QStringLiteral("Open Folder"), [act, id] { act.openFolder(id); }}};
    if (id.starts_with("shared:")) return entries;
    const auto found = model.pairStates().find(id);
    if (found != model.pairStates().end()) {
        if (found->second.pendingDeletes > 0)
            entries.push_back({QStringLiteral("Allow Deletions"), [act, id] { act.allowDeletes(id); }});
        if (!found->second.badNames.empty()) {
            const std::optional<Phone> phone = model.selected();
            const QString where = phone && phone->computer ? QString::fromStdString(phoneTitle(*phone))
                                                           : QStringLiteral("iPhone");
            entries.push_back({QStringLiteral("Rename on ") + where + QStringLiteral("..."),
                               [act, id] { act.renameOnPhone(id); }});
        }
    }
    entries.push_back({QStringLiteral("Remove Pair..."), [act, id] { act.removePair(id); }});
    return entries;
}

// Bad names come before pending deletions: a pair with 2 bad names and 5 deletions asks for the
// rename, and a click allows the deletions only once no bad names are left. A pair without a state
// does nothing.
void DevicePanel::pairAction(const std::string& id) const {
    const auto found = model.pairStates().find(id);
    if (found == model.pairStates().end()) return;
    if (!found->second.badNames.empty())
        actions.renameOnPhone(id);
    else if (found->second.pendingDeletes >= 1)
        actions.allowDeletes(id);
}

// The list takes the height its cards need, up to the room left by fixedParts (317), and that room
// never counts as less than minListHeight (82). In a panel of 700 the room is 383, so cards
// needing 500 get 383 and scroll, while cards needing 200 get 200. In a panel of 350 the room
// would be 33 and is raised to 82.
int DevicePanel::listHeight(bool anyCards, int cardsHeight, int panelHeight) {
    if (!anyCards) return emptyListHeight;
    const int room = std::max(panelHeight - fixedParts, minListHeight);
    return std::min(cardsHeight, room);
}

// Null for an id without a card; unlike operator[], find() adds no empty entry to the map.
PairCard* DevicePanel::card(const std::string& id) const {
    const auto found = cardById.find(id);
    return found == cardById.end() ? nullptr : found->second;
}

std::vector<PairCard*> DevicePanel::cards() const {
    std::vector<PairCard*> shown;
    for (const std::string& id : cardOrder) shown.push_back(card(id));
    return shown;
}

// at() throws for an id without a row, so eventOrder may only hold ids that are in eventById.
std::vector<ActivityRow*> DevicePanel::activityRows() const {
    std::vector<ActivityRow*> shown;
    for (const std::string& id : eventOrder) shown.push_back(eventById.at(id).row);
    return shown;
}

// The id is fixed for the card's lifetime: the lambdas copy it, and a card is never reused for
// another pair. Both menu routes build their entries when clicked, so they show the state of that
// moment.
PairCard* DevicePanel::makeCard(const std::string& id) {
    auto* made = new PairCard;
    connect(made, &PairCard::moreClicked, this,
            [this, id, made] { MenuActions::popUp(pairMenuEntries(id), made); });
    connect(made, &PairCard::actionClicked, this, [this, id] { pairAction(id); });
    made->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(made, &QWidget::customContextMenuRequested, this,
            [this, id, made] { MenuActions::popUp(pairMenuEntries(id), made); });
    // eventFilter() reads this property back to learn which pair was double-clicked.
    made->setProperty("cardId", QString::fromStdString(id));
    made->installEventFilter(this);
    return made;
}

// A double click on an object carrying a cardId opens that pair's folder and is consumed, so the
// card itself does not receive it. Other events take the usual path.
bool DevicePanel::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonDblClick) {
        const QVariant id = watched->property("cardId");
        if (id.isValid()) {
            actions.openFolder(id.toString().toStdString());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void DevicePanel::refreshCards() {
    const std::vector<PairCardData> data = model.pairCards();
    std::vector<std::string> order;
    for (const PairCardData& one : data) order.push_back(one.id.toStdString());
    dropMissing(cardById, order, [](PairCard* made) { return made; });
    for (const PairCardData& one : data) {
        // operator[] adds a null entry for a new id, and the reference lets the next line fill it
        // in place. A known card is kept and only given its new data.
        PairCard*& shown = cardById[one.id.toStdString()];
        if (!shown) shown = makeCard(one.id.toStdString());
        shown->setCard(one);
    }
    // Runs after the loop above because the lookup goes through card(), which is null for an id
    // that has no card yet.
    keepOrder<PairCard>(cardColumn, cardOrder, order, [this](const std::string& id) { return card(id); });
    noPairs->setVisible(data.empty());
    pairScroller->setVisible(!data.empty());
}

void DevicePanel::refreshActivity() {
    activityStale = false;
    std::vector<const SyncEvent*> kept;
    const std::string& selected = model.selectedPhone();
    for (const SyncEvent& event : model.activity()) {
        // The cap counts kept events, not scanned ones: if 600 of 800 events match, the first 500
        // matches in the model's order are shown. An event with an empty phoneId is kept whichever
        // device is selected.
        if (kept.size() == static_cast<std::size_t>(maxActivityRows)) break;
        if (event.phoneId.empty() || event.phoneId == selected) kept.push_back(&event);
    }
    std::vector<std::string> order;
    for (const SyncEvent* event : kept) order.push_back(event->id);
    dropMissing(eventById, order, [](const ShownEvent& shown) { return shown.row; });
    for (const SyncEvent* event : kept) {
        const QString folder = model.folderName(*event);
        // An event with a known id is taken as unchanged except for its folder name, which is
        // remembered beside the row. Only a different name makes the row take the event again.
        const auto found = eventById.find(event->id);
        if (found == eventById.end()) {
            eventById.emplace(event->id, ShownEvent{new ActivityRow(*event, folder), folder});
        } else if (found->second.folder != folder) {
            found->second.folder = folder;
            found->second.row->setEvent(*event, folder);
        }
    }
    keepOrder<ActivityRow>(activityColumn, eventOrder, order,
                           [this](const std::string& id) { return eventById.at(id).row; });
    nothingHolder->setVisible(kept.empty());
    activityScroller->setVisible(!kept.empty());
}

// Without a selected device the title is blank, and the hint falls back to the iPhone wording.
// placeList() comes last because it measures the cards that refreshCards() has just updated.
void DevicePanel::refresh() {
    const std::optional<Phone> phone = model.selected();
    title->setText(phone ? QString::fromStdString(phoneTitle(*phone)) : QString());
    status->setText(model.phoneState(model.selectedPhone(), true).text);
    addPair->setEnabled(!model.selectedPhone().empty());
    noPairs->setText(
        phone && phone->computer
            ? QStringLiteral("No folder pairs yet. Add a folder on ") +
                  QString::fromStdString(phoneTitle(*phone)) + QStringLiteral(" and a folder on this Mac.")
            : QStringLiteral("No folder pairs yet. Add a folder on the iPhone and a folder on this Mac."));
    refreshCards();
    if (activityStale) refreshActivity();
    placeList();
}

void DevicePanel::placeList() {
    int cardsHeight = 0;
    for (const PairCard* shown : cards()) {
        // heightForWidth() gives -1 for a widget whose height does not depend on its width; the
        // size hint then stands in.
        const int forWidth = shown->heightForWidth(width());
        cardsHeight += forWidth > 0 ? forWidth : shown->sizeHint().height();
    }
    // 12 is the spacing given to cardColumn, counted once between neighbours: three cards of 100
    // need 300 + 24 = 324. The check for an empty list keeps the unsigned size() - 1 from
    // wrapping.
    if (!cardOrder.empty()) cardsHeight += 12 * static_cast<int>(cardOrder.size() - 1);
    pairScroller->setFixedHeight(listHeight(!cardOrder.empty(), cardsHeight, height()));
}

// Both dimensions matter: the width can change the cards' heights, and the height sets the room
// for the list.
void DevicePanel::resizeEvent(QResizeEvent*) {
    placeList();
}

}  // namespace tw

/*
 * Lists the computers found in the network and takes the user through linking one of them. What is
 * shown follows from `current`: search rounds, taps and link callbacks change it and then call
 * refresh(), which rewrites texts, visibility and buttons and leaves the list rows to a
 * zero-length timer. The stage goes from searching through choosing, connecting and comparing to
 * welcomed, and a failed link returns it to choosing. Search and link both run with `work`, which
 * confirm() and cancel() cancel before they turn to the model.
 */
#include "ui/sheets/AddComputerSheet.h"

#include <QDialog>
#include <QPainter>

#include "model/AppModel.h"
#include "ui/look/Buttons.h"
#include "ui/look/DeviceItem.h"
#include "ui/look/Fonts.h"
#include "ui/look/Layouts.h"
#include "ui/look/Shapes.h"
#include "ui/look/Theme.h"
#include "ui/look/TwText.h"
#include "ui/sheets/SheetNames.h"

namespace tw {

namespace {

// The list's rounded box; the sheet's own background is the card colour too.
class ListBox : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // The border is drawn after the fill, which would otherwise cover it.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const Palette& pal = Theme::of(this);
        fillRounded(painter, rect(), 12, pal.card);
        strokeRoundedInside(painter, rect(), 12, pal.border);
    }
};

// Reads the card colour at each paint, so the sheet's background follows a theme change with no
// further code.
class CardBackground : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Theme::of(this).card); }
};

QString text(const std::string& value) {
    return QString::fromStdString(value);
}

}  // namespace

AddComputerSheet::AddComputerSheet(AppModel& model, QWidget* parent, ComputerBrowse browse)
    : QWidget(parent),
      model(model),
      listBox(new ListBox),
      listScroll(nullptr),
      rows(nullptr),
      emptyText(new TwText(QString(), TwFont::regular(14), &Palette::secondary)),
      codeText(new TwText(QString(), TwFont::semiBold(28), &Palette::text)),
      statusText(new TwText(QString(), TwFont::regular(14), &Palette::secondary)),
      cancelButton(new TwButton(ButtonKind::secondary, QStringLiteral("Cancel"))),
      mainButton(new TwButton(ButtonKind::primary, QStringLiteral("Link"))),
      work(model.workers(), *this) {
    // Theme::of() walks up the parents, so this one mark makes everything inside the sheet draw
    // with the application's palette.
    Theme::markThemed(this);
    auto* background = new CardBackground(this);
    columnLayout(this)->addWidget(background);
    auto* column = columnLayout(background, 0, QMargins(24, 24, 24, 24));

    auto* title = new TwText(QStringLiteral("Link a computer"), TwFont::semiBold(22), &Palette::text);
    title->setFixedHeight(28);
    column->addWidget(title);
    column->addSpacing(8);
    auto* explanation =
        new TwText(QStringLiteral("Computers with Twinshelf in this network. Choose one, then "
                                  "check that both screens show the same code."),
                   TwFont::regular(14), &Palette::secondary);
    explanation->setLineSpacing(2);
    explanation->setMaxLines(2);
    explanation->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    explanation->setFixedHeight(40);
    column->addWidget(explanation);
    column->addSpacing(12);

    listBox->setFixedSize(432, 180);
    auto* boxLayout = columnLayout(listBox);
    emptyText->setMaxLines(0);
    emptyText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    boxLayout->addWidget(padded(emptyText, QMargins(21, 13, 21, 13), Qt::AlignTop));
    auto* rowsHolder = new QWidget;
    rows = columnLayout(rowsHolder, 8, QMargins(9, 9, 9, 9));
    // Takes up the height that a short list leaves over, so that the rows are not spread across
    // the box.
    rows->addStretch(1);
    listScroll = plainScrollArea(rowsHolder);
    boxLayout->addWidget(listScroll);
    column->addWidget(listBox);
    column->addSpacing(16);

    codeText->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    codeText->setFixedHeight(40);
    column->addWidget(padded(codeText, QMargins(0, 8, 0, 8)));
    statusText->setLineSpacing(2);
    statusText->setMaxLines(0);  // grows, never cut
    statusText->setMinimumHeight(40);
    column->addWidget(padded(statusText, QMargins(0, 0, 0, 16)));

    auto* buttons = rowLayout(8);
    buttons->addStretch(1);
    buttons->addWidget(cancelButton);
    buttons->addWidget(mainButton);
    column->addLayout(buttons);

    cancelButton->setObjectName(QLatin1String(sheetnames::cancelButton));
    mainButton->setObjectName(QLatin1String(sheetnames::mainButton));
    connect(cancelButton, &QPushButton::clicked, this, &AddComputerSheet::cancel);
    // The stage is read at each click, so one button first starts the link and later confirms it.
    // A click that comes while linking but before welcomed reaches startLink(), which returns at
    // once.
    connect(mainButton, &QPushButton::clicked, this,
            [this] { current.stage == State::Stage::welcomed ? confirm() : startLink(); });
    // With a single shot and no delay, the rows are rebuilt once when control returns to the event
    // loop, however many times start() was called before that.
    rowsSoon.setSingleShot(true);
    rowsSoon.setInterval(0);
    connect(&rowsSoon, &QTimer::timeout, this, &AddComputerSheet::refreshRows);
    // Only the rows depend on the linked devices, through their "Already linked" text, so a full
    // refresh() is not needed.
    connect(&model, &AppModel::phonesChanged, this, [this] { rowsSoon.start(); });

    // Gives the sheet its searching look before the first round arrives.
    refresh();
    model.searchComputers(work, std::move(browse),
                          [this](std::vector<FoundComputer> round) { showRound(round); });
}

// The dialog becomes the sheet's parent and so owns it.
void AddComputerSheet::place(AppModel& model, QDialog& dialog) {
    dialog.setFixedWidth(width);
    columnLayout(&dialog)->addWidget(new AddComputerSheet(model, &dialog));
}

void AddComputerSheet::showRound(std::vector<FoundComputer> round) {
    // The first round ends the search stage even when it is empty, which changes the empty text
    // from looking to none found.
    if (current.stage == State::Stage::searching) current.stage = State::Stage::choosing;
    // While linking, the list and the selection stay as they were, so the row being linked does
    // not vanish under the user.
    if (!current.linking()) {
        current.found = std::move(round);
        const auto& found = current.found;
        const bool kept = std::any_of(found.begin(), found.end(),
                                      [&](const FoundComputer& c) { return c.id16 == current.selected; });
        // A selection that is still listed stays. Otherwise a lone computer is selected by itself
        // and any other count clears the selection: with "a" selected, a round of only "b" selects
        // "b", while a round of "b" and "c" selects none.
        if (!kept) current.selected = found.size() == 1 ? found.front().id16 : std::string();
    }
    refresh();
}

// Choosing a row also clears the message of an earlier failure or of a missing choice. Taps during
// linking are ignored, so the highlighted row remains the one being linked.
void AddComputerSheet::tapRow(const std::string& id16) {
    if (current.linking()) return;
    current.selected = id16;
    current.status.clear();
    current.warning = false;
    refresh();
}

void AddComputerSheet::startLink() {
    if (current.linking()) return;
    const auto& found = current.found;
    // Looked up by id, because a newer round may have replaced the entries since the tap. Without
    // a match the code goes on to the warning below.
    const auto it = std::find_if(found.begin(), found.end(),
                                 [&](const FoundComputer& c) { return c.id16 == current.selected; });
    if (it != found.end()) {
        link(*it);
        return;
    }
    current.status = "Choose a computer.";
    current.warning = true;
    refresh();
}

void AddComputerSheet::link(const FoundComputer& computer) {
    // A copy of the computer, needed after this call returns: the callbacks read its name and
    // confirm() its host and port. It has to be set before linkComputer(), since showCode() and
    // linked() use it unchecked.
    current.target = computer;
    current.stage = State::Stage::connecting;
    current.code.clear();
    current.status = "Connecting to " + computer.name + "...";
    current.warning = false;
    refresh();
    // The first callback brings the code to compare, the second the result, where an empty reason
    // means success.
    model.linkComputer(
        work, computer, [this](const std::string& code) { showCode(code); },
        [this](const PhoneHello& hello, const std::string& reason) { linked(hello, reason); });
}

void AddComputerSheet::showCode(const std::string& code) {
    current.stage = State::Stage::comparing;
    // A non-empty code is also what makes refresh() show the code line and centre the status below
    // it.
    current.code = code;
    current.status = current.target->name +
                     " shows a window with a code. If it is the same, press Link there, " +
                     "then Confirm here.";
    current.warning = false;
    refresh();
}

void AddComputerSheet::linked(const PhoneHello& hello, const std::string& reason) {
    const std::string& name = current.target->name;
    // On failure the code goes but the list and selection stay, so Link can be pressed again. A
    // computer "Desk" with the reason "no answer" gives "Desk did not link: no answer." On success
    // the code remains on screen, because the user still has to compare it.
    if (!reason.empty()) {
        current.stage = State::Stage::choosing;
        current.code.clear();
        current.status = name + " did not link: " + reason + ".";
        current.warning = true;
    } else {
        current.hello = hello;
        current.stage = State::Stage::welcomed;
        current.status = name + " pressed Link. Press Confirm if both screens show the same code.";
        current.warning = false;
    }
    refresh();
}

void AddComputerSheet::confirm() {
    // `hello` is stored only when the other side has accepted, in the same step that sets this
    // stage, so confirming earlier would pass on an empty or outdated one.
    if (current.stage != State::Stage::welcomed) return;
    work.cancel();
    model.confirmComputer(current.hello, current.target->host, current.target->port);
}

// The sheet does not close itself here; it clears the model's current sheet.
void AddComputerSheet::cancel() {
    work.cancel();
    model.setSheet(std::nullopt);
}

// The label changes to Confirm as soon as there is a code to compare, though confirm() acts only
// once the other computer has pressed Link.
QString AddComputerSheet::mainButtonLabel() const {
    const bool confirming =
        current.stage == State::Stage::comparing || current.stage == State::Stage::welcomed;
    return confirming ? QStringLiteral("Confirm") : QStringLiteral("Link");
}

// Linking blocks the button except at welcomed, the one linking stage in which a click has
// something to do.
bool AddComputerSheet::mainButtonEnabled() const {
    return !current.linking() || current.stage == State::Stage::welcomed;
}

void AddComputerSheet::refresh() {
    emptyText->setText(current.stage != State::Stage::searching
                           ? QStringLiteral("No computers with Twinshelf found yet. Open Twinshelf "
                                            "on the other computer, it must be in this network.")
                           : QStringLiteral("Looking for computers with Twinshelf..."));
    // Hides the padded parent and not just the text, so that its margins go too. Together with the
    // next line, either this message or the list is visible, never both.
    emptyText->parentWidget()->setVisible(current.found.empty());
    listScroll->setVisible(!current.found.empty());
    codeText->setText(text(current.code));
    codeText->parentWidget()->setVisible(!current.code.empty());
    statusText->setText(text(current.status));
    statusText->setColor(current.warning ? &Palette::warning : &Palette::secondary);
    statusText->setAlignment(current.code.empty() ? (Qt::AlignLeft | Qt::AlignTop)
                                                  : (Qt::AlignHCenter | Qt::AlignTop));
    statusText->parentWidget()->setVisible(!current.status.empty());
    mainButton->setLabel(mainButtonLabel());
    mainButton->setEnabled(mainButtonEnabled());
    // The rows wait for the timer because tapRow() gets here from inside a row's own clicked
    // signal.
    rowsSoon.start();
}

// Uses find() so that asking for an unknown id gives null and adds no entry to the map, as
// operator[] would.
DeviceItem* AddComputerSheet::row(const std::string& id16) const {
    const auto found = rowById.find(id16);
    return found == rowById.end() ? nullptr : found->second;
}

void AddComputerSheet::refreshRows() {
    std::vector<std::string> order;
    for (const FoundComputer& computer : current.found) order.push_back(computer.id16);
    dropMissing(rowById, order, [](DeviceItem* item) { return item; });
    for (const FoundComputer& computer : current.found) {
        // A new id makes operator[] insert a null pointer, and the reference lets the assignment
        // below store the item in the map. A known id keeps its widget and its connection.
        DeviceItem*& item = rowById[computer.id16];
        if (!item) {
            item = new DeviceItem;
            item->setObjectName(text(computer.id16));
            // The id is captured by value, since `computer` refers to an entry of current.found
            // that the next round replaces.
            connect(item, &DeviceItem::clicked, this, [this, id = computer.id16] { tapRow(id); });
        }
        // Set on old rows as well as new ones, so a changed selection, name or link state reaches
        // them all. "Already linked" takes the place of the host but does not keep the row from
        // being chosen.
        item->setLook(DeviceItemLook{.title = text(computer.name),
                                     .status = linkedAlready(computer, model.phones())
                                                   ? QStringLiteral("Already linked")
                                                   : text(computer.host),
                                     .selected = computer.id16 == current.selected,
                                     .computer = true});
    }
    // Comes after the loop, because the callback finds each row through rowById and every id must
    // have its item by then.
    keepOrder<DeviceItem>(rows, shownOrder, order, [this](const std::string& id) { return row(id); });
    // Tab goes down the list, then to the buttons.
    QWidget* previous = nullptr;
    // Each call places the second widget after the first, so the chain is built from the top: rows
    // a and b give a, b, Cancel, Link. With no rows only the two buttons are chained.
    for (const std::string& id : order) {
        if (previous) QWidget::setTabOrder(previous, row(id));
        previous = row(id);
    }
    if (previous) QWidget::setTabOrder(previous, cancelButton);
    QWidget::setTabOrder(cancelButton, mainButton);
}

}  // namespace tw

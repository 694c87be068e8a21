/*
 * Lays out the sheet once in the constructor, then lets one State drive what the tree's card and
 * the hint show. A listing runs on a worker, comes back through fill or childrenLoaded into the
 * folder tree, and refreshTree turns the tree's visible rows into new widgets. Signals from those
 * rows lead back to toggle and choose, which change the tree and refresh again. Pressing Add
 * passes the chosen folder and the typed path to the model, which either refuses with a text for
 * the hint or ends the sheet's background work.
 */
#include "ui/sheets/AddPairSheet.h"

#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QPainter>
#include <QPointer>

#include "model/AppModel.h"
#include "model/PairChecks.h"
#include "ui/look/Buttons.h"
#include "ui/look/Fonts.h"
#include "ui/look/Layouts.h"
#include "ui/look/Shapes.h"
#include "ui/look/SheetWidgets.h"
#include "ui/look/Theme.h"
#include "ui/look/TwText.h"
#include "ui/sheets/SheetNames.h"
#include "ui/sheets/SheetTreeRow.h"

namespace tw {

namespace {

// The card behind the tree.
class TreeBox : public QWidget {
protected:
    // The border is stroked over the fill with the same radius of 12, so both follow one outline.
    // The palette is looked up at each paint, so a changed theme needs only a repaint.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const Palette& palette = Theme::of(this);
        fillRounded(painter, rect(), 12, palette.card);
        strokeRoundedInside(painter, rect(), 12, palette.border);
    }
};

// Also serves while no device is selected: the constructor starts with it and defaultHint falls
// back to it.
const QString phoneHint = QStringLiteral(
    "The same Mac folder can also be paired with another iPhone, for example a shared Family folder.");
const QString computerHint =
    QStringLiteral("The same folder on this Mac can also be paired with an iPhone or another computer.");

// The height is fixed so that a text set later, such as a longer hint, cannot move the widgets
// below it.
TwText* fixedText(const QString& text, const QFont& font, PaletteColor color, int height) {
    auto* label = new TwText(text, font, color);
    label->setFixedHeight(height);
    label->setMinimumWidth(0);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

}  // namespace

AddPairSheet::AddPairSheet(AppModel& model, FolderLister lister, QWidget* parent)
    : QWidget(parent), model(model), lister(std::move(lister)), work(model.workers(), *this) {
    // Written straight into the state because setHint also needs hintLabel, which does not exist
    // yet.
    current.hint = phoneHint;
    // The device is taken once, here. The sheet keeps working with it even if the model's
    // selection changes later.
    const std::optional<Phone> phone = model.selected();
    current.tree.setDevice(phone);
    const bool isComputer = computer();
    const QString title = phone ? QString::fromStdString(phoneTitle(*phone)) : QString();

    Theme::markThemed(this);
    auto* column = columnLayout(this, 0, QMargins(24, 24, 24, 24));
    column->addWidget(fixedText(QStringLiteral("Add folder pair"), TwFont::semiBold(22), &Palette::text, 28));
    column->addSpacing(4);
    QString subtitleText;
    if (phone)
        subtitleText =
            QStringLiteral("With ") + title +
            (isComputer
                 ? QStringLiteral(". Files are copied both ways while both computers are on.")
                 : QStringLiteral(". Files are copied both ways while Twinshelf is open on the iPhone."));
    // The heights follow the line limits below: 20 for the single line of a computer, 40 for the
    // two lines of an iPhone.
    subtitle = fixedText(subtitleText, TwFont::regular(14), &Palette::secondary, isComputer ? 20 : 40);
    subtitle->setLineSpacing(2);
    subtitle->setMaxLines(isComputer ? 1 : 2);
    column->addWidget(subtitle);
    column->addSpacing(16);
    deviceHeading =
        fixedText(isComputer ? QStringLiteral("Folder on ") + title : QStringLiteral("Folder on the iPhone"),
                  TwFont::semiBold(14), &Palette::text, 20);
    column->addWidget(deviceHeading);
    column->addSpacing(16);

    treeBox = new TreeBox;
    // 512 is the sheet's width of 560 less the margins of 24 on both sides.
    treeBox->setFixedSize(512, isComputer ? 300 : 252);
    auto* boxColumn = columnLayout(treeBox);
    emptyLabel = new TwText(QString(), TwFont::regular(14), &Palette::secondary);
    emptyLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    boxColumn->addWidget(padded(emptyLabel, QMargins(21, 17, 21, 17)), 1);
    auto* rows = new QWidget;
    rowsColumn = columnLayout(rows, 2, QMargins(9, 9, 9, 9));
    // This stretch must stay the last item: rows go in before it, and both rowView and refreshTree
    // count on one extra item at the end.
    rowsColumn->addStretch(1);
    rowsView = plainScrollArea(rows);
    boxColumn->addWidget(rowsView, 1);
    column->addWidget(treeBox);
    column->addSpacing(16);

    column->addWidget(
        fixedText(QStringLiteral("Folder on this Mac"), TwFont::semiBold(14), &Palette::text, 20));
    column->addSpacing(16);
    auto* folderRow = rowLayout(8);
    pathField = new PathField;
    pathField->setObjectName(QLatin1String(sheetnames::pathField));
    folderRow->addWidget(pathField, 1);
    browseButton = new TwButton(ButtonKind::secondary, QStringLiteral("Browse"));
    browseButton->setObjectName(QLatin1String(sheetnames::browseButton));
    // A push button in a dialog is auto-default and would take over Enter when focused. It is
    // switched off for all three buttons, and Add alone is made the default.
    browseButton->setAutoDefault(false);
    connect(browseButton, &QPushButton::clicked, this, &AddPairSheet::browse);
    folderRow->addWidget(browseButton);
    column->addLayout(folderRow);
    column->addSpacing(16);

    hintLabel = fixedText(current.hint, TwFont::regular(12), &Palette::secondary, 36);
    hintLabel->setMaxLines(2);
    column->addWidget(hintLabel);
    column->addSpacing(12);

    auto* buttons = rowLayout(8);
    buttons->addStretch(1);
    cancelButton = new TwButton(ButtonKind::secondary, QStringLiteral("Cancel"));
    cancelButton->setObjectName(QLatin1String(sheetnames::cancelButton));
    cancelButton->setAutoDefault(false);
    connect(cancelButton, &QPushButton::clicked, this, &AddPairSheet::cancel);
    buttons->addWidget(cancelButton);
    addButton = new TwButton(ButtonKind::primary, QStringLiteral("Add"));
    addButton->setObjectName(QLatin1String(sheetnames::addButton));
    addButton->setAutoDefault(false);
    addButton->setDefault(true);
    connect(addButton, &QPushButton::clicked, this, &AddPairSheet::add);
    buttons->addWidget(addButton);
    column->addLayout(buttons);

    setFixedWidth(width);
    // Comes last because load already writes to the hint, the empty label and the rows.
    load();
}

void AddPairSheet::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), Theme::of(this).card);
}

// False as well when there is no device, so callers that need to tell the two apart must check
// phone() themselves.
bool AddPairSheet::computer() const {
    return current.tree.phone() && current.tree.phone()->computer;
}

QString AddPairSheet::emptyText() const {
    const std::optional<Phone>& phone = current.tree.phone();
    switch (current.stage) {
        case State::Stage::noDevice:
            return QStringLiteral("Add an iPhone first.");
        // The phone is dereferenced unchecked: load enters this stage only after finding a device.
        case State::Stage::connecting:
            return QStringLiteral("Connecting to ") + QString::fromStdString(phoneTitle(*phone)) +
                   (phone->computer ? QStringLiteral("...")
                                    : QStringLiteral("... Keep Twinshelf open on the iPhone."));
        case State::Stage::failed:
            return current.error;
        case State::Stage::listed:
            break;
    }
    return computer() ? QStringLiteral("No folders.") : QStringLiteral("No folders on the iPhone yet.");
}

QString AddPairSheet::defaultHint() const {
    return computer() ? computerHint : phoneHint;
}

QString AddPairSheet::local() const {
    return pathField->text();
}

// Without a device the stage keeps its initial noDevice, and the refresh only puts up the text for
// it.
void AddPairSheet::load() {
    const std::optional<Phone>& phone = current.tree.phone();
    if (!phone) {
        refreshTree();
        return;
    }
    current.stage = State::Stage::connecting;
    if (phone->computer) setHint(computerHint, false);
    refreshTree();
    // No path asks for the top level; loadChildren passes the path of the folder to open.
    runListing(*phone, std::nullopt, [this](const FolderListing& listing) { fill(listing); });
}

void AddPairSheet::runListing(const Phone& phone, const std::optional<std::string>& path,
                              std::function<void(const FolderListing&)> done) {
    // The job owns copies of the lister, the device and the path, so the worker thread reads
    // nothing that belongs to the sheet.
    work.run([lister = lister, phone, path] { return lister(phone, path); }, std::move(done));
}

// An empty error text is what marks success. The stage must be set before the refresh, since
// emptyText picks its words by it.
void AddPairSheet::fill(const FolderListing& listing) {
    current.tree.fill(listing.folders, model.pairs());
    current.error = listing.error;
    current.stage = listing.error.isEmpty() ? State::Stage::listed : State::Stage::failed;
    refreshTree();
}

void AddPairSheet::toggle(int row) {
    if (row < 0 || row >= current.tree.size()) return;
    // A folder whose children were not fetched yet is not flipped here: insertChildren opens it
    // once they arrive, so one click both loads and opens it.
    if (current.tree.needsLoad(row)) {
        loadChildren(row);
        return;
    }
    current.tree.flip(row);
    refreshTree();
}

void AddPairSheet::loadChildren(int row) {
    const std::optional<Phone>& phone = current.tree.phone();
    if (!phone) return;
    const std::string path = current.tree.folderOf(row).path;
    // insert reports false for a path already in the set, so clicking again during a listing does
    // not start a second one. The path is the key because row numbers shift when another folder's
    // children arrive first.
    if (!current.loading.insert(path).second) return;
    runListing(*phone, path, [this, path](const FolderListing& listing) { childrenLoaded(path, listing); });
}

void AddPairSheet::childrenLoaded(const std::string& path, const FolderListing& listing) {
    // Cleared before the error check, so a folder that failed can be clicked again; it still
    // counts as needing a load.
    current.loading.erase(path);
    if (!listing.error.isEmpty()) {
        setHint(QStringLiteral("Could not open the folder: ") + listing.error + u'.', true);
        return;
    }
    // False means that no row has this path, and then nothing changed that would need drawing.
    if (current.tree.insertChildren(path, listing.folders, model.pairs())) refreshTree();
}

void AddPairSheet::choose(int row) {
    // A row that is disabled or out of range leaves both the earlier choice and the hint as they
    // were. A valid one also clears an old warning.
    if (!current.tree.choose(row)) return;
    setHint(defaultHint(), false);
    refreshTree();
}

QFileDialog* AddPairSheet::folderDialog() const {
    return dialog;
}

void AddPairSheet::browse() {
    // The pointer is null again once the panel was deleted on closing, so at most one panel is
    // open at a time.
    if (dialog) return;
    dialog = new QFileDialog(this, QStringLiteral("Folder on this Mac"));
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    if (Theme* theme = Theme::application()) theme->applyToPopup(dialog);
    // With the sheet as context object, Qt drops the connection when the sheet is destroyed.
    // open() below returns at once, so the chosen folder arrives only through this signal.
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& chosen) {
        if (!chosen.isEmpty()) pathField->setText(abbreviateHome(QDir::cleanPath(chosen), QDir::homePath()));
    });
    dialog->open();
}

// Does not insist on a chosen folder: without one, choice.folder stays as constructed, folderTitle
// gives an empty string, and the model decides on the answer.
void AddPairSheet::add() {
    const QString home = QDir::homePath();
    PairChoice choice;
    choice.phone = current.tree.phone();
    const int row = current.tree.selected();
    if (row >= 0 && row < current.tree.size()) choice.folder = current.tree.folderOf(row);
    choice.local = cleanLocalPath(pathField->text(), home);
    // A value is the reason for refusing. The sheet then stays usable and its listings go on; they
    // are cancelled only after the pair was accepted.
    if (const auto refusal = model.addPair(choice, QString::fromStdString(current.tree.folderTitle(row)))) {
        setHint(*refusal, true);
        return;
    }
    work.cancel();
}

void AddPairSheet::cancel() {
    // Cancelled before the model is told to drop the sheet, so that no late listing is delivered
    // to a closing one.
    work.cancel();
    model.setSheet(std::nullopt);
}

// State and label change together, which keeps hint() and hintWarning() equal to what is on
// screen.
void AddPairSheet::setHint(const QString& text, bool isWarning) {
    current.hint = text;
    current.warning = isWarning;
    hintLabel->setText(text);
    hintLabel->setColor(isWarning ? &Palette::warning : &Palette::secondary);
}

void AddPairSheet::refreshTree() {
    emptyLabel->setText(emptyText());
    const bool hasRows = current.tree.size() > 0;
    // Hides the label's padded wrapper, not just the label, so the padding leaves no gap beside
    // the rows.
    emptyLabel->parentWidget()->setVisible(!hasRows);
    rowsView->setVisible(hasRows);
    // Rows go later: the one clicked may be the one asking for the refresh. The focus stays on the
    // same folder, looking as it did.
    std::optional<int> focusedFolder;
    Qt::FocusReason focusReason = Qt::MouseFocusReason;
    for (int place = 0; const TreeRow* old = rowView(place); ++place) {
        if (!old->hasFocus()) continue;
        // Remembers the folder's index, not its row: the index stays the same when children are
        // inserted above. If the folder is no longer visible after the refresh, no new row takes
        // the focus.
        focusedFolder = old->look().node.data;
        if (old->look().focused) focusReason = Qt::OtherFocusReason;
    }
    // Stops at one item, the stretch. The old row is hidden at once but deleted only from the
    // event loop, since its own signal may still be running.
    while (rowsColumn->count() > 1) {
        std::unique_ptr<QLayoutItem> item(rowsColumn->takeAt(0));  // the layout hands its item over
        QWidget* old = item->widget();
        old->hide();
        old->deleteLater();
    }
    // place counts the rows shown, row those of the whole tree. If rows 1 and 2 are folded away,
    // tree row 3 stands at place 1.
    int place = 0;
    for (const int row : current.tree.visible()) {
        auto* view = new SheetTreeRow;
        view->setObjectName(QString::fromStdString(current.tree.folderOf(row).path));
        view->setNode(current.tree.node(row));
        view->setHasChildren(current.tree.hasChildren(row));
        view->setExpanded(current.tree.expanded(row));
        view->setSelected(row == current.tree.selected());
        connect(view, &TreeRow::toggled, this, [this, row] { toggle(row); });
        connect(view, &SheetTreeRow::opened, this, [this, row] { toggle(row); });
        connect(view, &SheetTreeRow::chosen, this, [this, row] { choose(row); });
        // Captures place before insertWidget advances it, so a step of 1 from place 2 goes to
        // place 3. Steps past either end find no row and do nothing.
        connect(view, &SheetTreeRow::stepped, this, [this, place](int step) { focusRow(place + step); });
        rowsColumn->insertWidget(place++, view);
        if (focusedFolder == current.tree.node(row).data) view->setFocus(focusReason);
    }
}

TreeRow* AddPairSheet::rowView(int place) const {
    // The last layout item is the stretch, which has no widget, so the valid places end one before
    // it.
    if (place < 0 || place >= rowsColumn->count() - 1) return nullptr;
    return static_cast<TreeRow*>(rowsColumn->itemAt(place)->widget());
}

void AddPairSheet::focusRow(int place) {
    if (TreeRow* row = rowView(place)) row->setFocus(Qt::TabFocusReason);
}

void placeAddPairSheet(AppModel& model, QDialog& dialog) {
    auto* sheet = new AddPairSheet(model, model.folderLister());
    columnLayout(&dialog)->addWidget(sheet);
    dialog.setFixedWidth(AddPairSheet::width);
}

}  // namespace tw

#include "ui/sheets/AddPairSheet.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QPainter>
#include <QPointer>
#include <QThreadPool>

#include "model/AppModel.h"
#include "model/PairChecks.h"
#include "storage/Store.h"
#include "ui/look/Buttons.h"
#include "ui/look/Fonts.h"
#include "ui/look/Layouts.h"
#include "ui/look/Shapes.h"
#include "ui/look/SheetWidgets.h"
#include "ui/look/Theme.h"
#include "ui/look/TwText.h"
#include "ui/sheets/SheetTreeRow.h"

namespace tw {

namespace {

// Listings wait up to a minute for the engine: never on the GUI thread, nor on the shared pool.
// Never destroyed: a listing may still be waiting when the application ends.
QThreadPool& listingPool() {
    static QThreadPool* pool = [] {
        auto* made = new QThreadPool;
        made->setMaxThreadCount(4);
        return made;
    }();
    return *pool;
}

// The card behind the tree.
class TreeBox : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const Palette& palette = Theme::of(this);
        fillRounded(painter, rect(), 12, palette.card);
        strokeRoundedInside(painter, rect(), 12, palette.border);
    }
};

const QString phoneHint = QStringLiteral(
    "The same Mac folder can also be paired with another iPhone, for example a shared Family folder.");
const QString computerHint =
    QStringLiteral("The same folder on this Mac can also be paired with an iPhone or another computer.");

TwText* fixedText(const QString& text, const QFont& font, PaletteColor color, int height) {
    auto* label = new TwText(text, font, color);
    label->setFixedHeight(height);
    label->setMinimumWidth(0);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

}  // namespace

AddPairSheet::AddPairSheet(AppModel& model, FolderLister lister, QWidget* parent)
    : QWidget(parent), model(model), lister(std::move(lister)), hintText(phoneHint) {
    const std::optional<Phone> phone = model.selected();
    folderTree.setDevice(phone);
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
    treeBox->setFixedSize(512, isComputer ? 300 : 252);
    auto* boxColumn = columnLayout(treeBox);
    emptyLabel = new TwText(QString(), TwFont::regular(14), &Palette::secondary);
    emptyLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    boxColumn->addWidget(padded(emptyLabel, QMargins(21, 17, 21, 17)), 1);
    auto* rows = new QWidget;
    rowsColumn = columnLayout(rows, 2, QMargins(9, 9, 9, 9));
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
    folderRow->addWidget(pathField, 1);
    browseButton = new TwButton(ButtonKind::secondary, QStringLiteral("Browse"));
    browseButton->setAutoDefault(false);
    connect(browseButton, &QPushButton::clicked, this, &AddPairSheet::browse);
    folderRow->addWidget(browseButton);
    column->addLayout(folderRow);
    column->addSpacing(16);

    hintLabel = fixedText(hintText, TwFont::regular(12), &Palette::secondary, 36);
    hintLabel->setMaxLines(2);
    column->addWidget(hintLabel);
    column->addSpacing(12);

    auto* buttons = rowLayout(8);
    buttons->addStretch(1);
    cancelButton = new TwButton(ButtonKind::secondary, QStringLiteral("Cancel"));
    cancelButton->setAutoDefault(false);
    connect(cancelButton, &QPushButton::clicked, this, &AddPairSheet::cancel);
    buttons->addWidget(cancelButton);
    addButton = new TwButton(ButtonKind::primary, QStringLiteral("Add"));
    addButton->setAutoDefault(false);
    addButton->setDefault(true);
    connect(addButton, &QPushButton::clicked, this, &AddPairSheet::add);
    buttons->addWidget(addButton);
    column->addLayout(buttons);

    setFixedWidth(width);
    connect(&model, &AppModel::testSheetCommand, this, &AddPairSheet::handleTest);
    load();
}

AddPairSheet::~AddPairSheet() {
    work->cancel();
}

void AddPairSheet::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), Theme::of(this).card);
}

bool AddPairSheet::computer() const {
    return folderTree.phone() && folderTree.phone()->computer;
}

QString AddPairSheet::defaultHint() const {
    return computer() ? computerHint : phoneHint;
}

QString AddPairSheet::local() const {
    return pathField->text();
}

void AddPairSheet::load() {
    const std::optional<Phone>& phone = folderTree.phone();
    if (!phone) {
        empty = QStringLiteral("Add an iPhone first.");
        refreshTree();
        return;
    }
    const QString title = QString::fromStdString(phoneTitle(*phone));
    empty =
        QStringLiteral("Connecting to ") + title +
        (phone->computer ? QStringLiteral("...") : QStringLiteral("... Keep Twinshelf open on the iPhone."));
    if (phone->computer) setHint(computerHint, false);
    refreshTree();
    runListing(*phone, std::nullopt, [this](const FolderListing& listing) { fill(listing); });
}

void AddPairSheet::runListing(const Phone& phone, const std::optional<std::string>& path,
                              std::function<void(const FolderListing&)> done) {
    // The sheet may be gone by the time the answer comes: it is looked for again on the GUI thread.
    listingPool().start(
        [sheet = QPointer(this), lister = lister, work = work, phone, path, done = std::move(done)] {
            if (work->cancelled()) return;
            FolderListing listing = lister(phone, path);
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [sheet, work, done, listing = std::move(listing)] {
                    if (sheet && !work->cancelled()) done(listing);
                },
                Qt::QueuedConnection);
        });
}

void AddPairSheet::fill(const FolderListing& listing) {
    folderTree.fill(listing.folders, model.store().pairs());
    if (!listing.error.isEmpty()) empty = listing.error;
    if (listing.folders.empty() && listing.error.isEmpty())
        empty = computer() ? QStringLiteral("No folders.") : QStringLiteral("No folders on the iPhone yet.");
    refreshTree();
}

void AddPairSheet::toggle(int row) {
    if (row < 0 || row >= folderTree.size()) return;
    if (folderTree.needsLoad(row)) {
        loadChildren(row);
        return;
    }
    folderTree.flip(row);
    refreshTree();
}

void AddPairSheet::loadChildren(int row) {
    const std::optional<Phone>& phone = folderTree.phone();
    if (!phone) return;
    const std::string path = folderTree.folderOf(row).path;
    if (!inFlight.insert(path).second) return;
    runListing(*phone, path, [this, path](const FolderListing& listing) { childrenLoaded(path, listing); });
}

void AddPairSheet::childrenLoaded(const std::string& path, const FolderListing& listing) {
    inFlight.erase(path);
    if (!listing.error.isEmpty()) {
        setHint(QStringLiteral("Could not open the folder: ") + listing.error + u'.', true);
        return;
    }
    if (folderTree.insertChildren(path, listing.folders, model.store().pairs())) refreshTree();
}

void AddPairSheet::choose(int row) {
    if (!folderTree.choose(row)) return;
    setHint(defaultHint(), false);
    refreshTree();
}

QFileDialog* AddPairSheet::folderDialog() const {
    return dialog;
}

void AddPairSheet::browse() {
    if (dialog) return;
    dialog = new QFileDialog(this, QStringLiteral("Folder on this Mac"));
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    if (Theme* theme = Theme::application()) theme->applyToPopup(dialog);
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& chosen) {
        if (!chosen.isEmpty()) pathField->setText(abbreviateHome(QDir::cleanPath(chosen), QDir::homePath()));
    });
    dialog->open();
}

void AddPairSheet::add() {
    const QString home = QDir::homePath();
    PairChoice choice;
    choice.phone = folderTree.phone();
    const int row = folderTree.selected();
    if (row >= 0 && row < folderTree.size()) choice.folder = folderTree.folderOf(row);
    choice.local = cleanLocalPath(pathField->text(), home);
    if (const auto refusal = model.addPair(choice, QString::fromStdString(folderTree.folderTitle(row)))) {
        setHint(*refusal, true);
        return;
    }
    work->cancel();
}

void AddPairSheet::cancel() {
    work->cancel();
    model.setSheet(std::nullopt);
}

void AddPairSheet::handleTest(const QString& text) {
    if (text == QStringLiteral("add")) {
        add();
    } else if (text == QStringLiteral("cancel")) {
        cancel();
    } else if (text.startsWith(QStringLiteral("local:"))) {
        pathField->setText(text.mid(6));
    } else if (text.startsWith(QStringLiteral("expand:"))) {
        toggle(folderTree.find(text.mid(7).toStdString()));
    } else if (text.startsWith(QStringLiteral("tree:"))) {
        const int row = folderTree.find(text.mid(5).toStdString());
        if (row < 0) return;
        folderTree.openAncestors(row);
        choose(row);
        refreshTree();
    }
}

void AddPairSheet::setHint(const QString& text, bool isWarning) {
    hintText = text;
    warning = isWarning;
    hintLabel->setText(text);
    hintLabel->setColor(isWarning ? &Palette::warning : &Palette::secondary);
}

void AddPairSheet::refreshTree() {
    emptyLabel->setText(empty);
    const bool hasRows = folderTree.size() > 0;
    emptyLabel->parentWidget()->setVisible(!hasRows);
    rowsView->setVisible(hasRows);
    // Rows go later: the one clicked may be the one asking for the refresh. The focus stays on the
    // same folder, looking as it did.
    std::optional<int> focusedFolder;
    Qt::FocusReason focusReason = Qt::MouseFocusReason;
    for (int place = 0; const TreeRow* old = rowView(place); ++place) {
        if (!old->hasFocus()) continue;
        focusedFolder = old->look().node.data;
        if (old->look().focused) focusReason = Qt::OtherFocusReason;
    }
    while (rowsColumn->count() > 1) {
        std::unique_ptr<QLayoutItem> item(rowsColumn->takeAt(0));  // the layout hands its item over
        QWidget* old = item->widget();
        old->hide();
        old->deleteLater();
    }
    int place = 0;
    for (const int row : folderTree.visible()) {
        auto* view = new SheetTreeRow;
        view->setNode(folderTree.node(row));
        view->setHasChildren(folderTree.hasChildren(row));
        view->setExpanded(folderTree.expanded(row));
        view->setSelected(row == folderTree.selected());
        connect(view, &TreeRow::toggled, this, [this, row] { toggle(row); });
        connect(view, &SheetTreeRow::opened, this, [this, row] { toggle(row); });
        connect(view, &SheetTreeRow::chosen, this, [this, row] { choose(row); });
        connect(view, &SheetTreeRow::stepped, this, [this, place](int step) { focusRow(place + step); });
        rowsColumn->insertWidget(place++, view);
        if (focusedFolder == folderTree.node(row).data) view->setFocus(focusReason);
    }
}

TreeRow* AddPairSheet::rowView(int place) const {
    if (place < 0 || place >= rowsColumn->count() - 1) return nullptr;
    return static_cast<TreeRow*>(rowsColumn->itemAt(place)->widget());
}

void AddPairSheet::focusRow(int place) {
    if (TreeRow* row = rowView(place)) row->setFocus(Qt::TabFocusReason);
}

void placeAddPairSheet(AppModel& model, QDialog& dialog) {
    auto* sheet = new AddPairSheet(model, engineLister(model.engine()));
    columnLayout(&dialog)->addWidget(sheet);
    dialog.setFixedWidth(AddPairSheet::width);
}

}  // namespace tw

/*
 * Drives the running application from a folder of files: a timer polls for a command file, and its
 * lines run one at a time against the model, the delegate and the real widgets. A line passes
 * through execute, a zero timer, a queued marker and an on-screen check before nextLine logs it
 * and starts the following one. The busy flag holds off further command files until the last line
 * is done. Commands are read, and the log, state and pictures written, relative to one directory
 * descriptor that the object owns until it is destroyed.
 */
#include "app/TestHooks.h"

#include <QApplication>
#include <QBuffer>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStringDecoder>
#include <QWidget>
#include <QWindow>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "app/AppDelegate.h"
#include "app/MainWindow.h"
#include "app/SheetHost.h"
#include "app/TestHookNames.h"
#include "link/Discovery.h"
#include "server/PeerServer.h"
#include "storage/Store.h"
#include "sync/SyncEngine.h"
#include "ui/look/Buttons.h"
#include "ui/look/DeviceDialogs.h"
#include "ui/look/DeviceItem.h"
#include "ui/look/MenuBarIcon.h"
#include "ui/look/SheetWidgets.h"
#include "ui/look/Theme.h"
#include "ui/look/TreeRow.h"
#include "ui/sheets/AddComputerSheet.h"
#include "ui/sheets/SheetNames.h"
#include "ui/windows/PromptWindow.h"

namespace tw {

namespace {

// dumpState stops after this many matching events, however many the model holds.
constexpr std::size_t activityShown = 60;
// A bigger command file is left alone, like one that cannot be read, rather than run in part.
constexpr std::size_t maxCommandFile = 16 << 20;

std::string shortId(const std::string& id) {
    // An id shorter than eight characters comes back whole.
    return id.substr(0, 8);
}

// Origin at the bottom left of the main screen, y growing upwards.
std::string windowLine(const QWidget& window, int screenHeight) {
    // The namespace is cut off, so "tw::MainWindow" is reported as "MainWindow".
    std::string name = window.metaObject()->className();
    if (const auto colons = name.rfind("::"); colons != std::string::npos) name = name.substr(colons + 2);
    const QRect frame = window.frameGeometry();
    // On a screen 1080 high, a frame at y 100 with height 840 ends at 940, which puts its bottom
    // at 140.
    const int bottom = screenHeight - (frame.y() + frame.height());
    return name + " " + std::to_string(frame.x()) + "," + std::to_string(bottom) + " " +
           std::to_string(frame.width()) + "x" + std::to_string(frame.height()) +
           " visible=" + (window.isVisible() ? "true" : "false");
}

// The menu-bar image, 72 x 72, in `tint` on `background`.
QImage menuBarPicture(const QColor& background, const QColor& tint) {
    constexpr int side = 72;
    // Drawn at four times its 18-point size, so the stretch to 72 adds no blur.
    const QImage glyph = MenuBarIcon::tinted(MenuBarIcon::image(4), tint);
    QImage picture(side, side, QImage::Format_ARGB32);
    picture.fill(background);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRect(0, 0, side, side), glyph);
    return picture;
}

// Whether every window that is up has been put on screen, so a snapshot or a click finds it there.
bool allOnScreen() {
    // A widget without a native window handle is passed over, as it has no exposed state to wait
    // for.
    for (const QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isVisible() && widget->windowHandle() && !widget->windowHandle()->isExposed())
            return false;
    return true;
}

// The open window that holds a widget of this object name, such as a question's field or button.
QWidget* openWindowWith(const char* objectName) {
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible() && window->findChild<QWidget*>(QLatin1String(objectName))) return window;
    return nullptr;
}

// Picks the tray menu's entry with this title (as shown, "&" unescaped) the way the user would.
void pickMenuEntry(const QString& title) {
    // Menus count as top-level widgets even while closed, so the menu need not be open for its
    // entry to be found.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* menu = qobject_cast<QMenu*>(widget))
            for (QAction* action : menu->actions())
                if (!action->isSeparator() &&
                    action->text().replace(QLatin1String("&&"), QLatin1String("&")) == title) {
                    action->trigger();
                    // Leaving at once matters: the action may have changed the menus this loop is
                    // walking through.
                    return;
                }
}

// A left click at `at`, as the mouse gives it.
void clickAt(QWidget* widget, const QPoint& at) {
    if (!widget) return;
    const QPointF local(at);
    const QPointF global(widget->mapToGlobal(at));
    // The button mask holds the left button on the press and nothing on the release, as with a
    // real mouse. sendEvent delivers in place, so the press is fully handled before the release is
    // sent.
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

// A null widget is accepted, so the result of shownRow can be passed in without a check. The
// events carry the key but no text.
void pressKey(QWidget* widget, Qt::Key key) {
    if (!widget) return;
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

// Presses the button, if it is there, enabled and reads `label`; an empty label takes any.
void pressButton(QWidget* sheet, const char* name, const QString& label = {}) {
    auto* button = sheet->findChild<TwButton*>(QLatin1String(name));
    if (button && button->isEnabled() && (label.isEmpty() || button->label() == label)) button->click();
}

// The tree row of the folder at `path` as the sheet shows it now; rows it replaced are hidden until they go.
TreeRow* shownRow(QWidget* sheet, const QString& path) {
    for (TreeRow* row : sheet->findChildren<TreeRow*>(path))
        if (!row->isHidden()) return row;
    return nullptr;
}

}  // namespace

// The result of mkdir is ignored because the folder may already exist; the open decides.
// O_NOFOLLOW refuses a folder that is itself a symbolic link, and fstat asks for the owner of what
// was opened rather than looking the path up again. The caller owns the returned descriptor.
int TestHooks::openTestFolder(const std::string& dir) {
    ::mkdir(dir.c_str(), 0700);
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_uid != ::geteuid()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::unique_ptr<TestHooks> TestHooks::start(const std::string& dir, AppModel& model, AppDelegate& delegate) {
    // The new object takes over the descriptor and closes it in its destructor; without one there
    // are no hooks at all.
    const int fd = openTestFolder(dir);
    if (fd < 0) return nullptr;
    return std::unique_ptr<TestHooks>(new TestHooks(fd, model, delegate));
}

TestHooks::TestHooks(int dirFd, AppModel& model, AppDelegate& delegate)
    : dirFd(dirFd), model(&model), delegate(&delegate) {
    timer.setInterval(pollMs);
    connect(&timer, &QTimer::timeout, this, &TestHooks::tick);
    timer.start();
    afterLineTimers.setSingleShot(true);
    // A zero interval does not fire inside start(): it waits for the event loop, so the command
    // has returned by then.
    afterLineTimers.setInterval(0);
    connect(&afterLineTimers, &QTimer::timeout, this, &TestHooks::lineTimersRan);
    onScreenLimit.setSingleShot(true);
    onScreenLimit.setInterval(onScreenLimitMs);
    connect(&onScreenLimit, &QTimer::timeout, this, &TestHooks::nextLine);
}

TestHooks::~TestHooks() {
    // The filter is installed only while a line waits for its windows to appear.
    if (waitingOnScreen) qApp->removeEventFilter(this);
    ::close(dirFd);
}

// Gives nothing when the file is absent or unusable, and an empty string for an empty file.
// O_NONBLOCK keeps the open from hanging on a FIFO that has no writer, and the regular-file check
// then turns such a file away.
std::optional<std::string> TestHooks::readCommandFile(int dirFd) {
    const int fd = ::openat(dirFd, hooknames::commandFile, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    std::optional<std::string> text;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
        static_cast<std::size_t>(info.st_size) <= maxCommandFile) {
        text.emplace();
        char buffer[65536];
        ssize_t got = 0;
        // The size is checked again while reading because the file can grow after fstat. The loop
        // may go past the limit by less than one buffer, and the text is then dropped as a whole.
        while (text->size() <= maxCommandFile && (got = ::read(fd, buffer, sizeof buffer)) > 0)
            text->append(buffer, static_cast<std::size_t>(got));
        if (got < 0 || text->size() > maxCommandFile) text.reset();
    }
    ::close(fd);
    return text;
}

QStringList TestHooks::commandLines(const QString& text) {
    // The pair "\r\n" comes first so that it counts as one break. The text " show \r\n\r\nselect
    // 1" gives "show" and "select 1": blank lines vanish and only the edges are trimmed, so blanks
    // inside an argument stay.
    static const QRegularExpression breaks(QStringLiteral("\r\n|[\n\v\f\r\u0085\u2028\u2029]"));
    static const QRegularExpression edges(QStringLiteral("^[ \t]+|[ \t]+$"));
    QStringList lines;
    for (QString piece : text.split(breaks, Qt::SkipEmptyParts)) {
        piece.remove(edges);
        if (!piece.isEmpty()) lines.append(piece);
    }
    return lines;
}

// The file is removed only once it has been read and decoded, so one with invalid UTF-8 stays for
// the next poll. It is removed before its lines run, which lets a driver put the next file in
// place meanwhile; that file waits until busy is cleared.
void TestHooks::tick() {
    if (busy) return;
    const auto bytes = readCommandFile(dirFd);
    if (!bytes) return;
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(QByteArrayView(bytes->data(), static_cast<qsizetype>(bytes->size())));
    if (decoder.hasError()) return;
    ::unlinkat(dirFd, hooknames::commandFile, 0);
    busy = true;
    run(commandLines(text));
}

// Runs one line and returns to the event loop instead of looping over them all, since the effects
// of a line need events to be handled. The empty list is the end of the chain and the one place
// that clears busy.
void TestHooks::run(QStringList lines) {
    if (lines.isEmpty()) {
        busy = false;
        return;
    }
    running = lines.takeFirst();
    // When either pointer is null the line does nothing, but it is still counted and logged, so
    // the chain reaches its end.
    if (model && delegate) execute(running);
    rest = std::move(lines);
    // Markers queued for earlier lines no longer match from here on.
    ++lineNumber;
    afterLineTimers.start();
}

void TestHooks::lineTimersRan() {
    // Queued behind what the line and its timers posted, such as layouts and queued calls.
    // A marker left from a line that ended on the time limit does not end the next one.
    QMetaObject::invokeMethod(
        this,
        [this, line = lineNumber] {
            if (line == lineNumber) linePostedEventsRan();
        },
        Qt::QueuedConnection);
}

void TestHooks::linePostedEventsRan() {
    if (allOnScreen()) {
        nextLine();
        return;
    }
    // Every expose starts the settling over; the limit ends the wait when one never comes.
    if (!waitingOnScreen) {
        // This method runs again after each expose. The guard installs the filter once and lets
        // the limit count from the first wait, so a stream of exposes cannot stretch it.
        waitingOnScreen = true;
        qApp->installEventFilter(this);
        onScreenLimit.start();
    }
}

bool TestHooks::eventFilter(QObject* watched, QEvent* event) {
    // Restarting the zero timer sends the line through both waits again before allOnScreen is
    // asked once more. The event itself goes on to its receiver.
    if (event->type() == QEvent::Expose) afterLineTimers.start();
    return QObject::eventFilter(watched, event);
}

// Ends the current line, whether its windows settled or the time limit ran out.
void TestHooks::nextLine() {
    if (waitingOnScreen) {
        waitingOnScreen = false;
        qApp->removeEventFilter(this);
        onScreenLimit.stop();
    }
    // An expose may have restarted this timer just before the limit fired; left running, it would
    // count for the next line.
    afterLineTimers.stop();
    // Logged once done, so a driver that waits for it finds what the line did.
    log(QStringLiteral("ok ") + running);
    run(std::move(rest));
}

// An index: a decimal integer, optionally signed, below `count`.
std::optional<std::size_t> TestHooks::index(const QString& argument, std::size_t count) {
    // With a count of 3, "2" gives 2 and "+1" gives 1, while "3", "-1", "1x" and an empty argument
    // give nothing. Digits that do not fit 64 bits fail in the conversion below.
    static const QRegularExpression number(QStringLiteral("^[+-]?[0-9]+$"));
    if (!number.match(argument).hasMatch()) return std::nullopt;
    bool fits = false;
    const qlonglong value = argument.toLongLong(&fits);
    if (!fits || value < 0 || static_cast<std::size_t>(value) >= count) return std::nullopt;
    return static_cast<std::size_t>(value);
}

std::optional<std::string> TestHooks::pairId(const QString& argument,
                                             const std::vector<PairCardData>& cards) {
    // The position refers to the list passed in, so the id stays right even if the model's cards
    // change before it is used.
    const auto at = index(argument, cards.size());
    if (!at) return std::nullopt;
    return cards[*at].id.toStdString();
}

// Gives nothing for an empty or unknown argument, and execute passes that on to the model as no
// update card.
std::optional<UpdateCardState> TestHooks::updateCard(const QString& argument) {
    QStringList words = QProcess::splitCommand(argument);
    if (words.isEmpty()) return std::nullopt;
    const QString sub = words.takeFirst();
    if (sub == QLatin1String("failed")) return UpdateCardState::failed();
    if (sub != QLatin1String("available")) return std::nullopt;
    // The command splitter takes quotes away and the words are joined again with single spaces. So
    // "available 2.0|New icons" becomes "2.0|New icons" and is cut into "2.0" and "New icons"; a
    // bare "available" uses the default, whose second part is empty.
    const QString payload = words.isEmpty() ? QStringLiteral("0.1.1|") : words.join(QLatin1Char(' '));
    const qsizetype bar = payload.indexOf(QLatin1Char('|'));
    // Without a bar the whole payload is the first part.
    if (bar < 0) return UpdateCardState::available(payload, {});
    return UpdateCardState::available(payload.left(bar), payload.mid(bar + 1));
}

// Carries out one line through the same model calls and widgets that the interface uses. It
// returns nothing about success: a bad index or an absent window just leaves the line without
// effect, and nextLine logs it as done all the same.
void TestHooks::execute(const QString& line) {
    // Only the first space divides, so "rename My old phone" has the verb "rename" and the
    // argument "My old phone".
    const qsizetype space = line.indexOf(QLatin1Char(' '));
    const QString verb = space < 0 ? line : line.left(space);
    const QString argument = space < 0 ? QString() : line.mid(space + 1);
    const std::vector<PairCardData> cards = model->pairCards();
    // The command asks as it asks the user, and the hook presses the alert's action button.
    const auto confirmed = [](const std::function<void()>& command) {
        // The alert is looked for as soon as the command returns; if none is open, nothing is
        // pressed.
        command();
        if (QWidget* alert = openWindowWith(confirmActionName))
            alert->findChild<QPushButton*>(QLatin1String(confirmActionName))->click();
    };
    const auto withCard = [&](const std::function<void(const std::string&)>& command) {
        // The card's index becomes its id before the command runs, and an index out of range runs
        // nothing.
        if (const auto id = pairId(argument, cards)) confirmed([&] { command(*id); });
    };
    if (verb == QLatin1String("show")) {
        delegate->showWindow();
    } else if (verb == QLatin1String("hide")) {
        if (MainWindow* window = delegate->window()) window->close();
    } else if (verb == QLatin1String("theme")) {
        delegate->theme().force(Theme::choiceFromOption(argument));
    } else if (verb == QLatin1String("snap")) {
        snap(argument.isEmpty() ? QStringLiteral("snap") : argument);
    } else if (verb == QLatin1String(hooknames::stateVerb)) {
        dumpState();
    } else if (verb == QLatin1String("select")) {
        if (const auto at = index(argument, model->phones().size()))
            model->setSelectedPhone(model->phones()[*at].id);
    } else if (verb == QLatin1String("addphone")) {
        model->setSheet(AppModel::Sheet::addPhone);
    } else if (verb == QLatin1String("addpair")) {
        model->setSheet(AppModel::Sheet::addPair);
    } else if (verb == QLatin1String("addcomputer")) {
        model->setSheet(AppModel::Sheet::addComputer);
    } else if (verb == QLatin1String("sheet")) {
        sheetCommand(argument);
    } else if (verb == QLatin1String("link")) {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            auto* prompt = qobject_cast<PromptWindow*>(window);
            // Only the first visible prompt is answered, and any argument other than "yes" presses
            // its no button.
            if (!prompt || !prompt->isVisible()) continue;
            (argument == QLatin1String("yes") ? prompt->yesButton() : prompt->noButton())->click();
            break;
        }
    } else if (verb == QLatin1String("browse")) {
        browse();
    } else if (verb == QLatin1String("syncnow")) {
        model->engine().syncNow();
    } else if (verb == QLatin1String("rename")) {
        // The dialog the user meets: the name typed over the one it offers, then Rename.
        model->renamePhone(model->selectedPhone());
        if (QWidget* dialog = openWindowWith(renameFieldName)) {
            auto* field = dialog->findChild<QLineEdit*>(QLatin1String(renameFieldName));
            field->selectAll();
            field->insert(argument);
            if (auto* rename = dialog->findChild<QPushButton*>(QLatin1String(renameActionName)))
                rename->click();
        }
    } else if (verb == QLatin1String("allow")) {
        withCard([&](const std::string& id) { model->allowDeletes(id); });
    } else if (verb == QLatin1String("renameonphone")) {
        withCard([&](const std::string& id) { model->renameOnPhone(id); });
    } else if (verb == QLatin1String("removepair")) {
        withCard([&](const std::string& id) { model->removePair(id); });
    } else if (verb == QLatin1String("unlink")) {
        confirmed([&] { model->unlinkPhone(model->selectedPhone()); });
    } else if (verb == QLatin1String(hooknames::forgetKeyVerb)) {
        model->store().removeComputerKey();
    } else if (verb == QLatin1String("update")) {
        model->setUpdate(updateCard(argument));
    } else if (verb == QLatin1String("menu")) {
        pickMenuEntry(argument);
    } else if (verb == QLatin1String("quit")) {
        delegate->quit();
    } else {
        // The line is also logged as "ok" afterwards, so an unknown verb leaves two entries.
        log(QStringLiteral("unknown ") + verb);
    }
}

// Puts each service as "instance host address:port {key: value, key: value}" and separates
// services with "; ". A service without text records ends in "{}", and an empty list gives an
// empty string.
QString TestHooks::describeServices(const std::vector<BonjourService>& services) {
    QStringList descriptions;
    for (const BonjourService& service : services) {
        QStringList pairs;
        for (const auto& [key, value] : service.txt)
            pairs << QString::fromStdString(key) + QStringLiteral(": ") + QString::fromStdString(value);
        descriptions << QString::fromStdString(service.instance + " " + service.host + " " + service.address +
                                               ":" + std::to_string(service.port)) +
                            QStringLiteral(" {") + pairs.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    return descriptions.join(QStringLiteral("; "));
}

// The browse blocks for seconds: it runs off the GUI thread and logs when it is done.
void TestHooks::browse() {
    work.start([this](const WorkOwner& owner) {
        // The browse is given a way to ask whether the work was cancelled, so it need not run its
        // full time.
        const auto services = Discovery::browse(browseMs, [&owner] { return owner.cancelled(); });
        const QString line = QStringLiteral("browse error=") + QString::number(Discovery::lastError()) +
                             QStringLiteral(" found=") + QString::number(services.size()) + QLatin1Char(' ') +
                             describeServices(services);
        // The result is logged on its own, apart from the "ok browse" entry, which does not wait
        // for it. A driver that needs the services must look for this line.
        owner.post([this, line] { log(line); });
    });
}

// Null when there is no window, no sheet or only a hidden one, so callers need a single check.
QWidget* TestHooks::openSheet() const {
    MainWindow* window = delegate->window();
    QDialog* sheet = window ? window->sheets().dialog() : nullptr;
    return sheet && sheet->isVisible() ? sheet : nullptr;
}

// The open sheet's words: each presses, types into or clicks the widget a user would.
void TestHooks::sheetCommand(const QString& word) {
    QWidget* sheet = openSheet();
    if (!sheet) return;
    // Tells a missing prefix from an empty rest: "local:" alone gives an empty string, which
    // clears the path field, while a word with another prefix gives nothing and falls to the next
    // branch.
    const auto after = [&](const QString& prefix) -> std::optional<QString> {
        if (!word.startsWith(prefix)) return std::nullopt;
        return word.mid(prefix.size());
    };
    if (word == QLatin1String("cancel")) {
        pressButton(sheet, sheetnames::cancelButton);
    } else if (word == QLatin1String("add")) {
        pressButton(sheet, sheetnames::addButton);
    } else if (word == QLatin1String("link")) {
        // Both words press the same button, and its label tells them apart: "link" does nothing
        // while the button reads "Confirm", and the other way round.
        pressButton(sheet, sheetnames::mainButton, QStringLiteral("Link"));
    } else if (word == QLatin1String("confirm")) {
        pressButton(sheet, sheetnames::mainButton, QStringLiteral("Confirm"));
    } else if (const auto path = after(QStringLiteral("local:"))) {
        if (auto* field = sheet->findChild<PathField*>(QLatin1String(sheetnames::pathField))) {
            field->editor()->selectAll();
            field->editor()->insert(*path);
        }
    } else if (const auto folder = after(QStringLiteral("tree:"))) {
        // To the right of the name, away from the expander.
        if (TreeRow* row = shownRow(sheet, *folder))
            clickAt(row, QPoint(row->width() - 8, row->height() / 2));
    } else if (const auto opened = after(QStringLiteral("expand:"))) {
        // Right opens a closed row and leaves an open one open, so repeating it is harmless.
        pressKey(shownRow(sheet, *opened), Qt::Key_Right);
    } else if (const auto name = after(QStringLiteral("pick:"))) {
        for (DeviceItem* item : sheet->findChildren<DeviceItem*>())
            if (!item->isHidden() && item->look().title == *name) clickAt(item, item->rect().center());
    } else if (const auto target = after(QStringLiteral("target:"))) {
        // A computer at a given address: browsing never lists it, so it has no row to press.
        auto* computers = sheet->findChild<AddComputerSheet*>();
        // A target that cannot be parsed is ignored, and so is one given while a link is already
        // under way.
        const auto found = testTarget(target->toStdString());
        if (computers && found && !computers->state().linking()) computers->link(*found);
    } else {
        log(QStringLiteral("unknown sheet ") + word);
    }
}

void TestHooks::log(const QString& line) {
    // Appending keeps the earlier entries, so the log grows over the whole run.
    writeFile(hooknames::logFile, (line + QLatin1Char('\n')).toStdString(), O_APPEND);
}

// The flags choose between adding to a file and replacing it. A name that is a symbolic link is
// refused, and a file made here is readable and writable by its owner only.
void TestHooks::writeFile(const char* name, const std::string& bytes, int flags) {
    const int fd = ::openat(dirFd, name, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | flags, 0600);
    if (fd < 0) return;
    std::size_t written = 0;
    // One write may take only part of the bytes, so the loop goes on from where the last one
    // stopped and gives up on an error.
    while (written < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (put <= 0) break;
        written += static_cast<std::size_t>(put);
    }
    ::close(fd);
}

// Collects the model's lists, the open windows and the server's counters into one JSON object and
// replaces the state file with it. The values are those at the time of the call, so a driver asks
// again after a change.
void TestHooks::dumpState() {
    using nlohmann::json;
    json phones = json::array();
    for (const Phone& phone : model->phones()) {
        json shared = json::array();
        // Each shared folder is one string, its path and its peer joined by " <- ".
        for (const SharedFolder& folder : phone.shared) shared.push_back(folder.path + " <- " + folder.peer);
        phones.push_back({{"id", shortId(phone.id)},
                          {"title", phoneTitle(phone)},
                          {hooknames::phoneStatusKey, model->phoneState(phone.id, true).text.toStdString()},
                          {"host", phone.host},
                          {"port", phone.port},
                          {"selected", phone.id == model->selectedPhone()},
                          {"computer", phone.computer},
                          {"shared", shared}});
    }
    json pairs = json::array();
    for (const PairCardData& card : model->pairCards())
        pairs.push_back({{"title", card.title.toStdString()},
                         {"local", card.local.toStdString()},
                         {hooknames::pairPhoneKey, card.phone.toStdString()},
                         {"status", card.status.toStdString()},
                         {"warning", card.warning.toStdString()},
                         {"action", card.action.toStdString()},
                         {"current", card.current.toStdString()},
                         {"progress", card.progress}});
    json activity = json::array();
    for (const SyncEvent& event : model->activity()) {
        // The count is of entries already taken, so events of other phones do not use up the
        // limit.
        if (activity.size() == activityShown) break;
        // An event without a phone is listed whichever phone is selected.
        if (event.phoneId.empty() || event.phoneId == model->selectedPhone())
            activity.push_back(timeText(event.time) + " " + event.text);
    }
    json windows = json::array();
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a screen the height is 0, and the bottoms reported by windowLine are then measured
    // from the top edge, as negative numbers.
    const int screenHeight = screen ? screen->geometry().height() : 0;
    for (const QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isWindow()) windows.push_back(windowLine(*widget, screenHeight));
    const MainWindow* window = delegate->window();
    const LinkPromptController& prompt = model->linkPrompt();
    const PeerServer& server = model->server();
    // The sheet is the number of its enum value, or -1 for none, and the prompt's code is empty
    // unless the prompt is open.
    const json state = {
        {"phones", phones},
        {"pairs", pairs},
        {"activity", activity},
        {"sheet", model->sheet() ? static_cast<int>(*model->sheet()) : -1},
        {"autostart", model->autostart()},
        {"window", window && window->isVisible()},
        {"windows", windows},
        {hooknames::serverPortKey, server.port()},
        {hooknames::changedSentKey, server.changedSent()},
        {"changedReceived", server.changedReceived()},
        {hooknames::promptOpenKey, prompt.isOpen()},
        {"promptCode", prompt.isOpen() ? prompt.code().toStdString() : std::string()},
    };
    // Bytes that are not valid UTF-8, which a folder name may hold, are replaced; the default
    // handler would throw instead.
    writeFile(hooknames::stateFile, state.dump(2, ' ', false, json::error_handler_t::replace), O_TRUNC);
}

void TestHooks::snap(const QString& name) {
    // The pictures go into the test folder only: a name that is a path writes nothing.
    if (name.contains(QLatin1Char('/')) || name.contains(QChar(0))) return;
    MainWindow* window = delegate->window();
    // Without a main window no picture is written, not even those of the menu bar.
    if (!window) return;
    writePicture(name + QStringLiteral(".png"), window->grab().toImage());
    // The sheet and the prompt are windows of their own, so grabbing the main window does not
    // include them; each gets its own picture.
    if (QDialog* sheet = window->sheets().dialog(); sheet && sheet->isVisible())
        writePicture(name + QStringLiteral("-sheet.png"), sheet->grab().toImage());
    if (model->linkPrompt().isOpen())
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* prompt = qobject_cast<PromptWindow*>(widget); prompt && prompt->isVisible())
                writePicture(name + QLatin1String(hooknames::linkPromptSnapEnding), prompt->grab().toImage());
    writePicture(name + QStringLiteral("-menubar-light.png"), menuBarPicture(Qt::white, Qt::black));
    writePicture(name + QStringLiteral("-menubar-dark.png"), menuBarPicture(Qt::black, Qt::white));
}

// The picture is encoded in memory first, so one that is null or cannot be encoded leaves an
// earlier file of that name untouched.
void TestHooks::writePicture(const QString& name, const QImage& picture) {
    QBuffer png;
    png.open(QIODevice::WriteOnly);
    if (picture.isNull() || !picture.save(&png, "PNG")) return;
    // The temporary name string lives until writeFile returns, which keeps its C pointer valid for
    // the call.
    writeFile(name.toStdString().c_str(), png.data().toStdString(), O_TRUNC);
}

}  // namespace tw

#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <string>

#include "link/Discovery.h"
#include "model/AppModel.h"
#include "model/BackgroundWork.h"

namespace tw {

class AppDelegate;

// File-driven hooks for tests: every 0.5 s a "cmd" file in the test folder is
// taken and its lines run one after the other on the GUI thread; "menu <title>"
// picks that entry of the tray menu. A line is done once the timers and posted
// events it started have run and every window that is up is on screen; then it
// is logged to "out.txt" and the next one runs. The folder is ours alone (0700,
// owned by this user) and no file in it is opened through a symbolic link.
class TestHooks : public QObject {
    Q_OBJECT
public:
    static constexpr int pollMs = 500;
    // How long a line waits for the windows it showed to reach the screen before the next one runs anyway.
    static constexpr int onScreenLimitMs = 5000;
    static constexpr int browseMs = 3000;

    // None when the folder cannot be made or belongs to someone else.
    static std::unique_ptr<TestHooks> start(const std::string& dir, AppModel& model, AppDelegate& delegate);
    ~TestHooks() override;

    // Makes the folder (0700) and opens it; -1 when that fails, when it is a
    // link, or when it belongs to another user.
    static int openTestFolder(const std::string& dir);
    // The index a command's argument names, if it is one below `count`.
    static std::optional<std::size_t> index(const QString& argument, std::size_t count);
    // The pair id of the card a command's argument indexes, if it is one.
    static std::optional<std::string> pairId(const QString& argument, const std::vector<PairCardData>& cards);
    // The card the "update" verb sets: "available [version|notes]", "failed", anything else none.
    static std::optional<UpdateCardState> updateCard(const QString& argument);
    // The browse verb's list: instance, host, address:port and the TXT pairs of each, joined by "; ".
    static QString describeServices(const std::vector<BonjourService>& services);
    // The command file's bytes in the folder; none when it is missing, not a plain file (a link is
    // not followed) or too big.
    static std::optional<std::string> readCommandFile(int dirFd);
    // Splits a command file into its trimmed, non-empty lines.
    static QStringList commandLines(const QString& text);

private:
    TestHooks(int dirFd, AppModel& model, AppDelegate& delegate);
    void tick();
    void run(QStringList lines);
    void execute(const QString& line);
    // The steps that end a line: its timers, then its posted events, then its windows on screen.
    void lineTimersRan();
    void linePostedEventsRan();
    void nextLine();
    bool eventFilter(QObject* watched, QEvent* event) override;
    void browse();
    QWidget* openSheet() const;
    void sheetCommand(const QString& word);
    void log(const QString& line);
    void dumpState();
    // PNG pictures of the window, its sheet, the link prompt and the menu-bar image.
    void snap(const QString& name);
    void writePicture(const QString& name, const QImage& picture);
    void writeFile(const char* name, const std::string& bytes, int flags);

    const int dirFd;  // the test folder, opened once
    QPointer<AppModel> model;
    QPointer<AppDelegate> delegate;
    QTimer timer;
    bool busy = false;  // from taking a command file until its last line ran
    WorkerThreads threads;
    BackgroundWork work{threads, *this};
    QString running;   // the line being run
    QStringList rest;  // the lines of the batch after it
    // A 0 ms timer fires after the ones the line started, such as the views' coalesced refreshes.
    QTimer afterLineTimers;
    QTimer onScreenLimit;
    bool waitingOnScreen = false;
    std::uint64_t lineNumber = 0;  // counts the lines run, so a marker knows the line it belongs to
};

}  // namespace tw

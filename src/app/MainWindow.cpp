/*
 * Builds the main window around its content view and keeps its frame across launches. Moving or
 * resizing the visible window restarts a single-shot timer, so a steady drag is written once,
 * after 500 ms without change, while closing writes at once. The constructor readies the timer
 * before it restores the frame, and changes made while the window is hidden start no timer.
 */
#include "app/MainWindow.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QVBoxLayout>

#include <algorithm>

#include "app/MainContent.h"
#include "app/Preferences.h"
#include "app/SheetHost.h"
#include "ui/sheets/AddComputerSheet.h"
#include "ui/sheets/AddPairSheet.h"
#include "ui/sheets/AddPhoneSheet.h"

namespace tw {

namespace {

constexpr const char* frameKey = "TwinshelfMain";
constexpr int frameSaveDelayMs = 500;

}  // namespace

MainWindow::MainWindow(AppModel& model) : contentView(new MainContent(model, this)) {
    setWindowTitle(QStringLiteral("Twinshelf"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(contentView);
    setMinimumSize(contentView->minimumSize());
    sheetHost = new SheetHost(model, *this);
    // The factory keeps a reference to the model and runs whenever a sheet opens, so the model
    // must outlive the sheet host.
    sheetHost->setContentFactory([&model](AppModel::Sheet sheet, QDialog& dialog) {
        switch (sheet) {
            case AppModel::Sheet::addPhone:
                placeAddPhoneSheet(model, dialog);
                break;
            case AppModel::Sheet::addPair:
                placeAddPairSheet(model, dialog);
                break;
            case AppModel::Sheet::addComputer:
                AddComputerSheet::place(model, dialog);
                break;
        }
    });
    frameSaver.setSingleShot(true);
    frameSaver.setInterval(frameSaveDelayMs);
    connect(&frameSaver, &QTimer::timeout, this, &MainWindow::saveFrame);
    restoreFrame();
}

void MainWindow::restoreFrame() {
    const QByteArray saved = preferences().value(frameKey).toByteArray();
    // A missing or unreadable frame falls through to the default size.
    if (!saved.isEmpty() && restoreGeometry(saved)) return;
    resize(defaultWidth, defaultHeight);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        // On a screen smaller than the window the title bar stays reachable.
        const QPoint centred = available.center() - QPoint(defaultWidth / 2, defaultHeight / 2);
        // With 1920 x 1000 available at the origin the centre is (959, 499) and the window goes to
        // (359, 79); with 1024 x 768 both sums are negative and become 0.
        move(std::max(centred.x(), available.left()), std::max(centred.y(), available.top()));
    }
}

void MainWindow::saveFrame() {
    // This write covers whatever change the timer was waiting to save.
    frameSaver.stop();
    QSettings& settings = preferences();
    settings.setValue(frameKey, saveGeometry());
    settings.sync();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    saveFrame();
    event->accept();
}

void MainWindow::moveEvent(QMoveEvent*) {
    if (isVisible()) frameSaver.start();
}

void MainWindow::resizeEvent(QResizeEvent*) {
    if (isVisible()) frameSaver.start();
}

}  // namespace tw

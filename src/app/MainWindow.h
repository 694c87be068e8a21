#pragma once

#include <QTimer>
#include <QWidget>

namespace tw {

class AppModel;
class MainContent;
class SheetHost;

// The one main window. Closing only hides it; its frame is kept in the
// preferences under "TwinshelfMain" and restored when it is made again.
class MainWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int defaultWidth = 1200;
    static constexpr int defaultHeight = 840;

    explicit MainWindow(AppModel& model);

    MainContent& content() { return *contentView; }
    SheetHost& sheets() { return *sheetHost; }
    // Writes the frame now (also done shortly after every move or resize).
    void saveFrame();

protected:
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void restoreFrame();

    MainContent* contentView;
    SheetHost* sheetHost;
    QTimer frameSaver;
};

}  // namespace tw

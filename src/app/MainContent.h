#pragma once

#include <QWidget>

namespace tw {

class AppModel;

// The main window's content, in the theme's palette: the sidebar column on the
// left and, on the right, the rounded card that holds the welcome view or the
// device panel. The views that fill the two slots are set by their owners; the
// card only frames them.
class MainContent : public QWidget {
    Q_OBJECT
public:
    static constexpr int sidebarWidth = 288;
    static constexpr int cardRadius = 12;
    static constexpr int cardOuterPadding = 8;
    static constexpr int welcomePadding = 1;
    static constexpr int panelPadding = 25;

    explicit MainContent(AppModel& model, QWidget* parent = nullptr);

    // The card's inside, where the panel or the welcome view goes.
    QRect cardRect() const;
    QWidget* sidebarSlot() const { return sidebar; }
    QWidget* panelSlot() const { return panel; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeSlots();
    // The welcome view while no device is linked, else the device panel; made anew on each switch.
    void showCardView();

    AppModel& model;
    QWidget* sidebar;
    QWidget* panel;
    QWidget* cardView = nullptr;
    bool cardShowsWelcome = false;
};

}  // namespace tw

#pragma once

#include <QTimer>
#include <QWidget>

#include <map>
#include <string>
#include <vector>

#include "ui/look/MenuActions.h"
#include "ui/windows/DeviceActions.h"

class QScrollArea;
class QVBoxLayout;

namespace tw {

class DeviceItem;
class SectionTitle;
class TwButton;
class TwText;
class TwToggle;

class AppModel;

// The left column of the main window: the linked devices with their status,
// the place of the update card, the linking buttons, the login switch and the
// version line. Rows are kept per device id and patched in place; a burst of
// model changes is drawn once.
class UpdateCard;

class Sidebar : public QWidget {
    Q_OBJECT
public:
    static constexpr int width = 288;

    Sidebar(AppModel& model, DeviceActions actions, QWidget* parent = nullptr);

    // A row's context menu, in order.
    std::vector<MenuEntry> rowMenuEntries(const std::string& phoneId) const;

    SectionTitle* titleView() const { return title; }
    TwText* emptyText() const { return empty; }
    // The row of a device, or nullptr; rows() in the order shown.
    DeviceItem* row(const std::string& phoneId) const;
    std::vector<DeviceItem*> rows() const;
    QScrollArea* list() const { return scroller; }
    // The update card goes here; shown while the model offers an update.
    QWidget* updateSlot() const { return updateHolder; }
    UpdateCard* updateCard() const { return card; }
    TwButton* addPhoneButton() const { return addPhone; }
    TwButton* addComputerButton() const { return addComputer; }
    TwToggle* loginToggle() const { return login; }
    TwText* versionLine() const { return version; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    void refreshRows();
    void refreshCard();
    DeviceItem* makeRow(const std::string& phoneId);
    void loginFlipped(bool enabled);

    AppModel& model;
    const DeviceActions actions;
    QTimer refreshSoon;
    SectionTitle* title;
    QScrollArea* scroller;
    QVBoxLayout* rowColumn;
    TwText* empty;
    QWidget* updateHolder;
    UpdateCard* card = nullptr;
    TwButton* addPhone;
    TwButton* addComputer;
    TwToggle* login;
    TwText* version;
    std::map<std::string, DeviceItem*> rowById;
    std::vector<std::string> shownOrder;
};

}  // namespace tw

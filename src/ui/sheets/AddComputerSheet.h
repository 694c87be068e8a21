#pragma once

#include <QTimer>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "link/LinkTypes.h"
#include "model/BackgroundWork.h"
#include "model/FoundComputers.h"

class QDialog;
class QVBoxLayout;

namespace tw {

class DeviceItem;
class TwButton;
class TwText;

class AppModel;

// The link-a-computer sheet: lists the computers found on the network, links the chosen one by the
// six-digit code both screens show, and stores it when the user here confirms.
class AddComputerSheet : public QWidget {
    Q_OBJECT
public:
    struct State {
        enum class Stage {
            searching,   // no round of the search came back yet
            choosing,    // the rounds list what was found; one may be chosen
            connecting,  // an attempt runs; the list stands still
            comparing,   // both screens show the code while the other user decides
            welcomed,    // the other computer accepted: Confirm stores it
        };
        Stage stage = Stage::searching;
        std::vector<FoundComputer> found;
        std::string selected;  // id16 of the chosen computer
        std::string code;
        std::string status;
        bool warning = false;
        PhoneHello hello;
        std::optional<FoundComputer> target;

        // An attempt runs, or its code waits for Confirm.
        bool linking() const { return stage >= Stage::connecting; }
    };

    static constexpr int width = 480;
    // Fills a sheet dialog with a new link-a-computer sheet.
    static void place(AppModel& model, QDialog& dialog);

    // Starts searching at once, on the network unless a test gives its own browse.
    explicit AddComputerSheet(AppModel& model, QWidget* parent = nullptr, ComputerBrowse browse = {});

    const State& state() const { return current; }
    QString mainButtonLabel() const;
    bool mainButtonEnabled() const;
    // The row of a found computer, once the rows caught up with the list; nullptr when not shown.
    DeviceItem* row(const std::string& id16) const;
    TwButton* cancelButtonWidget() const { return cancelButton; }
    TwButton* mainButtonWidget() const { return mainButton; }
    TwText* statusTextWidget() const { return statusText; }

    void showRound(std::vector<FoundComputer> round);
    void tapRow(const std::string& id16);
    void startLink();
    void link(const FoundComputer& computer);
    void showCode(const std::string& code);
    void linked(const PhoneHello& hello, const std::string& reason);
    void confirm();
    void cancel();

private:
    void refresh();
    // Patches the rows by id: a row is never rebuilt, so hover and a press survive a search round.
    void refreshRows();

    AppModel& model;
    State current;

    QWidget* listBox;
    QWidget* listScroll;
    QVBoxLayout* rows;
    std::map<std::string, DeviceItem*> rowById;
    std::vector<std::string> shownOrder;
    // Rows change a moment later, never inside the event of the row that asked for it.
    QTimer rowsSoon;
    TwText* emptyText;
    TwText* codeText;
    TwText* statusText;
    TwButton* cancelButton;
    TwButton* mainButton;
    // The search and every link attempt of this showing.
    BackgroundWork work;
};

}  // namespace tw

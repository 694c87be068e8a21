#pragma once

#include <QTimer>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "link/LinkTypes.h"
#include "ui/sheets/DialogWork.h"
#include "ui/sheets/FoundComputers.h"

class QDialog;
class QVBoxLayout;

namespace tw {

class DeviceItem;
class TwButton;
class TwText;

class AppModel;
class ComputerLinking;

// The link-a-computer sheet: lists the computers found on the network, links the chosen one by the
// six-digit code both screens show, and stores it when the user here confirms.
class AddComputerSheet : public QWidget {
    Q_OBJECT
public:
    struct State {
        std::vector<FoundComputer> found;
        std::string selected;  // id16 of the chosen computer
        std::string code;
        std::string status;
        bool warning = false;
        bool linking = false;   // an attempt runs, or its code waits for Confirm
        bool welcomed = false;  // the other computer accepted
        PhoneHello hello;
        std::optional<FoundComputer> target;
        bool searched = false;
    };

    static constexpr int width = 480;
    // Fills a sheet dialog with a new link-a-computer sheet.
    static void place(AppModel& model, QDialog& dialog);

    // One browse of the network: a window in ms and a give-up test. Tests replace it.
    using Browse =
        std::function<std::vector<BonjourService>(int waitMs, const std::function<bool()>& cancelled)>;

    // Starts searching at once.
    explicit AddComputerSheet(AppModel& model, QWidget* parent = nullptr, Browse browse = Discovery::browse);
    ~AddComputerSheet() override;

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
    void handleTest(const QString& text);
    void startLink();
    void link(const FoundComputer& computer);
    void showCode(const std::string& code);
    void linked(const PhoneHello& hello, const std::string& reason);
    void confirm();
    void cancel();

private:
    void search(Browse browse);
    // Ends the work of this showing: the search and every link wait.
    void stopWork();
    void refresh();
    // Patches the rows by id: a row is never rebuilt, so hover and a press survive a search round.
    void refreshRows();

    AppModel& model;
    State current;
    std::shared_ptr<DialogWork> work = std::make_shared<DialogWork>();
    std::vector<std::shared_ptr<ComputerLinking>> attempts;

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
};

}  // namespace tw

#pragma once

#include <QWidget>

namespace tw {

class TwButton;

class AppModel;

// What the content card shows while no device is linked: what the application
// does, and the two buttons that open the linking sheets.
class WelcomeView : public QWidget {
    Q_OBJECT
public:
    explicit WelcomeView(AppModel& model, QWidget* parent = nullptr);

    TwButton* addPhoneButton() const { return addPhone; }
    TwButton* addComputerButton() const { return addComputer; }

private:
    TwButton* addPhone;
    TwButton* addComputer;
};

}  // namespace tw

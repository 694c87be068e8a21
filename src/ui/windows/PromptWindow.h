#pragma once

#include <QPointer>
#include <QWidget>

#include "model/LinkPromptController.h"

namespace tw {

class TwButton;

// The floating window of a link or passcode-reset prompt. It answers through
// its controller; closing it answers no. Yes is never a default: Return does
// nothing, the yes button takes no focus (so Space cannot press it) and the
// focus starts on the no button.
class PromptWindow : public QWidget {
    Q_OBJECT
public:
    explicit PromptWindow(LinkPromptController& controller);

    TwButton* noButton() const { return no; }
    TwButton* yesButton() const { return yes; }
    // Closes without answering: the controller has already delivered the answer.
    void dismiss();

    // The texts of the reset prompt's explanation.
    static QString resetExplanation(const QString& name, bool folder);

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildLink();
    void buildReset();
    void answer(bool yes);

    QPointer<LinkPromptController> controller;
    TwButton* no;
    TwButton* yes;
    bool dismissed = false;
};

// Follows the controller: opens the window when a prompt is asked and closes it
// once the answer is given, whoever gave it.
class PromptHost : public QObject {
public:
    explicit PromptHost(LinkPromptController& controller, QObject* parent = nullptr);
    ~PromptHost() override;

    PromptWindow* window() const { return shown; }

private:
    void follow();

    LinkPromptController& controller;
    QPointer<PromptWindow> shown;
};

}  // namespace tw

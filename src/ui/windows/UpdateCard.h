#pragma once

#include <QWidget>

#include "updates/UpdateCardState.h"

class QAbstractButton;

namespace tw {

class TwButton;
class TwText;

// The sidebar's box that offers an update or says that the one asked for failed. It keeps no state:
// the sidebar makes a new one whenever the model's card changes. Notes are peer-supplied text and
// are drawn as typed.
class UpdateCard : public QWidget {
    Q_OBJECT
public:
    explicit UpdateCard(UpdateCardState state, QWidget* parent = nullptr);

    const UpdateCardState& state() const { return shown; }
    TwText* titleText() const { return title; }
    TwText* notesText() const { return notes; }                   // nullptr without notes or when failed
    TwText* hintText() const { return hint; }                     // failed only
    QAbstractButton* whatsNewButton() const { return whatsNew; }  // available only
    TwButton* updateButton() const { return updateNow; }          // "Update" or "Try again"
    TwButton* laterButton() const { return postpone; }            // available only

signals:
    void updateClicked();  // "Update" or "Try again"
    void laterClicked();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void buildAvailable();
    void buildFailed();

    const UpdateCardState shown;
    TwText* title = nullptr;
    TwText* notes = nullptr;
    TwText* hint = nullptr;
    QAbstractButton* whatsNew = nullptr;
    TwButton* updateNow = nullptr;
    TwButton* postpone = nullptr;
};

}  // namespace tw

#pragma once

#include <QWidget>

#include <functional>

#include "ui/look/PairCardData.h"

class TwButton;
class TwText;

namespace tw {

// A plain pair card until the painted one is in: title, folders, state, warning and the two buttons.
class PairCard : public QWidget {
public:
    explicit PairCard(const PairCardData& card = {}, QWidget* parent = nullptr);
    const PairCardData& card() const { return card_; }
    void setCard(const PairCardData& card);
    std::function<void()> onMore;
    std::function<void()> onAction;
    TwButton* moreButton() const { return more_; }
    TwButton* actionButton() const { return action_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    PairCardData card_;
    TwText* title_;
    TwText* folders_;
    TwText* status_;
    TwText* warning_;
    TwButton* more_;
    TwButton* action_;
};

}  // namespace tw

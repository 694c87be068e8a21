#pragma once

#include <QRectF>
#include <QWidget>
#include <functional>

#include "model/PairCardData.h"

class QPainter;

namespace tw {

class TwButton;
struct Palette;

// Where each part of a card goes for one width. Rectangles of parts the card does not show are empty.
struct PairCardLayout {
    double width = 0;
    double height = 0;
    QRectF tile;
    QRectF title;
    QRectF localIcon, local, bothWays, deviceIcon, phone;
    QRectF statusIcon, status;
    QRectF more;
    QRectF progress, current;
    QRectF banner, bannerIcon, warning, action;
};

PairCardLayout pairCardLayout(const PairCardData& card, double width);

// Paints the card but not its two buttons, which are widgets of their own (layout.more, layout.action).
void paintPairCard(QPainter& painter, const PairCardData& card, const PairCardLayout& layout,
                   const Palette& palette);

// One folder pair: its folders, its state in a word and an icon, progress while copying and a warning
// banner with an optional button. Its height follows its width.
class PairCard : public QWidget {
    Q_OBJECT
public:
    explicit PairCard(const PairCardData& card = {}, QWidget* parent = nullptr);

    const PairCardData& card() const { return cardValue; }
    void setCard(const PairCardData& card);

    TwButton* moreButton() const { return moreValue; }
    TwButton* actionButton() const { return actionValue; }

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

signals:
    void moreClicked();
    void actionClicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();

    PairCardData cardValue;
    TwButton* moreValue;
    TwButton* actionValue;
};

}  // namespace tw

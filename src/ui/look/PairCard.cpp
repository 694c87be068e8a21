/*
 * Lays out and paints one card, and hosts its two buttons as child widgets. A single function
 * turns the card data and a width into rectangles; the height query, the button placement and the
 * painting each call it with the same data, so they agree without storing a layout. New data or a
 * new size places the buttons again, and painting recomputes the layout for the current width. A
 * change to spacing or text styles therefore belongs in the shared constants and style functions,
 * which measuring and painting both read.
 */
#include "ui/look/PairCard.h"

#include <QPainter>
#include <cmath>

#include "ui/look/Buttons.h"
#include "ui/look/Fonts.h"
#include "ui/look/Icons.h"
#include "ui/look/Palette.h"
#include "ui/look/ProgressBar.h"
#include "ui/look/Shapes.h"
#include "ui/look/TextLayout.h"
#include "ui/look/Theme.h"

namespace tw {

namespace {

constexpr double kPad = 16;
constexpr double kHeader = 48;
constexpr double kRowGap = 12;
constexpr double kPathGap = 6;
constexpr double kSmallIcon = 16;
constexpr double kCurrentMax = 240;
constexpr double kProgressLine = 16;

TextStyle titleStyle() {
    return {TwFont::semiBold(16), {}};
}
TextStyle pathStyle(Truncation truncation) {
    TextStyle style{TwFont::regular(14), {}};
    style.truncation = truncation;
    return style;
}
TextStyle statusStyle() {
    return {TwFont::regular(14), {}};
}
TextStyle currentStyle() {
    TextStyle style{TwFont::regular(12), {}, Qt::AlignRight | Qt::AlignVCenter};
    style.truncation = Truncation::middle;
    return style;
}
TextStyle warningStyle() {
    TextStyle style{TwFont::regular(14), {}};
    style.maxLines = 0;  // wraps as far as it needs, never cut
    style.lineSpacing = 2;
    return style;
}

// Asked by both layout and painting, so room is reserved exactly when the banner is drawn. A
// warning look without text gets no banner.
bool hasBanner(const PairCardData& card) {
    return card.look == PairLook::warning && !card.warning.isEmpty();
}

// No icon for idle also means the layout reserves no room for one, which leaves the text column 22
// wider.
std::optional<TwIcon> statusIcon(PairLook look) {
    switch (look) {
        case PairLook::idle:
            return std::nullopt;
        case PairLook::synced:
            return TwIcon::check;
        case PairLook::syncing:
            return TwIcon::rotate;
        case PairLook::warning:
            return TwIcon::alert;
    }
    return std::nullopt;
}

// Used just for measuring. Its kind has to match the one the constructor gives the action button,
// or the reserved size would not fit the real widget.
ButtonLook actionLook(const QString& label) {
    ButtonLook look;
    look.kind = ButtonKind::white;
    look.label = label;
    return look;
}

QRectF iconAt(double left, double centreY) {
    return QRectF(left, centreY - kSmallIcon / 2, kSmallIcon, kSmallIcon);
}

}  // namespace

PairCardLayout pairCardLayout(const PairCardData& card, double width) {
    PairCardLayout at;
    at.width = width;
    // A card narrower than its two pads gets zero here, not a negative width.
    const double inner = std::max(0.0, width - 2 * kPad);
    const double right = kPad + inner;

    // Header: tile, then the text column, which gives way to the status and More button on the right.
    at.tile = QRectF(kPad, kPad, kHeader, kHeader);
    const double middle = kPad + kHeader / 2;
    at.more = QRectF(right - 32, middle - 16, 32, 32);
    const double statusRight = at.more.left() - 16;
    const double statusText = naturalTextWidth(card.status, statusStyle().font);
    // The status is measured first and keeps its natural width; the text column gets what is left.
    // At width 640, More starts at 592 and the status ends at 576. A status 50 wide with an icon
    // starts at 576 - 50 - 22 = 504, so the column runs from 80 to 488.
    double statusLeft = statusRight - statusText;
    if (statusIcon(card.look)) {
        statusLeft -= kSmallIcon + kPathGap;
        at.statusIcon = iconAt(statusLeft, middle);
    }
    at.status = QRectF(statusRight - statusText, kPad, statusText, kHeader);

    const double column = at.tile.right() + 16;
    const double columnWidth = std::max(0.0, statusLeft - 16 - column);
    // The title spans 18 to 38 and the path row 42 to 62, which centres the two lines in the
    // header's 16 to 64.
    at.title = QRectF(column, kPad + 2, columnWidth, 20);
    const double pathTop = at.title.bottom() + 4;
    const double pathMiddle = pathTop + 10;
    // The local path keeps its room first; the device side is shortened before it.
    const double texts = std::max(0.0, columnWidth - 3 * kSmallIcon - 4 * kPathGap);
    // Three icons and four gaps take 72 of the column. From 408 that leaves 336 for both paths: a
    // local path 250 wide is shown whole, and the other gets at most 86.
    const double local = std::min(texts, naturalTextWidth(card.local, pathStyle(Truncation::middle).font));
    const double phone =
        std::min(texts - local, naturalTextWidth(card.phone, pathStyle(Truncation::end).font));
    double x = column;
    at.localIcon = iconAt(x, pathMiddle);
    x += kSmallIcon + kPathGap;
    at.local = QRectF(x, pathTop, local, 20);
    x += local + kPathGap;
    at.bothWays = iconAt(x, pathMiddle);
    x += kSmallIcon + kPathGap;
    at.deviceIcon = iconAt(x, pathMiddle);
    x += kSmallIcon + kPathGap;
    at.phone = QRectF(x, pathTop, phone, 20);

    double bottom = kPad + kHeader;
    if (card.look == PairLook::syncing) {
        const double top = bottom + kRowGap;
        // The name of the current item is capped at 240 and the bar fills the rest. With an inner
        // width of 608 and a full 240, the bar is 608 - 240 - 12 = 356 wide. An empty name takes
        // no gap either.
        const double current = std::min(kCurrentMax, naturalTextWidth(card.current, currentStyle().font));
        at.current = QRectF(right - current, top, current, kProgressLine);
        const double bar = std::max(0.0, inner - current - (current > 0 ? kRowGap : 0));
        at.progress = QRectF(kPad, top + (kProgressLine - 4) / 2, bar, 4);
        bottom = top + kProgressLine;
    }
    if (hasBanner(card)) {
        const double top = bottom + kRowGap;
        const bool button = !card.action.isEmpty();
        // A default QSizeF has a height of -1, which loses to the 20 in the maximum below.
        const QSizeF buttonSize = button ? QSizeF(buttonNaturalSize(actionLook(card.action))) : QSizeF();
        const double textLeft = kPad + 12 + 20 + 12;
        const double textRight = right - 8 - (button ? buttonSize.width() + 12 : 0);
        const double textWidth = std::max(0.0, textRight - textLeft);
        // The text wraps, so its height depends on the width left beside the button; the button
        // must be measured before it.
        const double text = textHeight(card.warning, warningStyle(), textWidth);
        const double content = std::max({20.0, text, buttonSize.height()});
        // Leaves at least 8 above and below the tallest part: text 60 high makes a banner of 76.
        // Short content falls back to 52 with a button or 36 without.
        const double height = std::max(button ? 52.0 : 36.0, content + 16);
        at.banner = QRectF(kPad, top, inner, height);
        const double centre = at.banner.center().y();
        at.bannerIcon = QRectF(kPad + 12, centre - 10, 20, 20);
        at.warning = QRectF(textLeft, centre - text / 2, textWidth, text);
        if (button) {
            at.action =
                QRectF(QPointF(right - 8 - buttonSize.width(), centre - buttonSize.height() / 2), buttonSize);
        }
        bottom = at.banner.bottom();
    }
    // A card with just the header is 16 + 48 + 16 = 80 high; the progress line makes it 108.
    at.height = bottom + kPad;
    return at;
}

// The layout must come from this same card: the rectangles for progress and banner are filled in
// under the same conditions that are tested here.
void paintPairCard(QPainter& painter, const PairCardData& card, const PairCardLayout& at,
                   const Palette& palette) {
    const QRectF frame(0, 0, at.width, at.height);
    fillRounded(painter, frame, 12, palette.card);

    fillRounded(painter, at.tile, 12, palette.tile);
    drawIcon(painter, TwIcon::folder, at.tile.center() - QPointF(12, 12), 24, palette.accentText);

    TextStyle title = titleStyle();
    title.color = palette.text;
    paintText(painter, at.title, card.title, title);

    drawIcon(painter, TwIcon::computer, at.localIcon.topLeft(), kSmallIcon, palette.secondary);
    TextStyle local = pathStyle(Truncation::middle);
    local.color = palette.secondary;
    paintText(painter, at.local, card.local, local);
    drawIcon(painter, TwIcon::bothWays, at.bothWays.topLeft(), kSmallIcon, palette.secondary);
    drawIcon(painter, card.remoteComputer ? TwIcon::computer : TwIcon::phone, at.deviceIcon.topLeft(),
             kSmallIcon, palette.secondary);
    TextStyle phone = pathStyle(Truncation::end);
    phone.color = palette.secondary;
    paintText(painter, at.phone, card.phone, phone);

    const bool warning = card.look == PairLook::warning;
    if (const auto icon = statusIcon(card.look)) {
        drawIcon(painter, *icon, at.statusIcon.topLeft(), kSmallIcon,
                 warning ? palette.warning : palette.accentText);
    }
    TextStyle status = statusStyle();
    status.color = warning ? palette.warning : palette.secondary;
    paintText(painter, at.status, card.status, status);

    if (card.look == PairLook::syncing) {
        paintProgressBar(painter, at.progress, card.progress, palette);
        TextStyle current = currentStyle();
        current.color = palette.secondary;
        paintText(painter, at.current, card.current, current);
    }

    if (hasBanner(card)) {
        fillRounded(painter, at.banner, 8, palette.tile);
        drawIcon(painter, TwIcon::alert, at.bannerIcon.topLeft(), 20, palette.warning);
        TextStyle text = warningStyle();
        text.color = palette.text;
        paintText(painter, at.warning, card.warning, text);
    }

    // Drawn last so the fills cannot cover the border.
    strokeRoundedInside(painter, frame, 12, palette.border, 1);
}

// Both buttons are children of the card, so Qt deletes them with it. Their clicks are passed on as
// the card's own signals.
PairCard::PairCard(const PairCardData& card, QWidget* parent)
    : QWidget(parent),
      cardValue(card),
      moreValue(new TwButton(ButtonKind::more, {}, std::nullopt, false, this)),
      actionValue(new TwButton(ButtonKind::white, {}, std::nullopt, false, this)) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Without this flag in the size policy, a parent layout would not ask for the height that
    // belongs to a width.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    moreValue->setAccessibleName("More");
    connect(moreValue, &QPushButton::clicked, this, &PairCard::moreClicked);
    connect(actionValue, &QPushButton::clicked, this, &PairCard::actionClicked);
    place();
}

void PairCard::setCard(const PairCardData& card) {
    // Setting equal data again costs no new layout or repaint.
    if (card == cardValue) return;
    cardValue = card;
    place();
    // The new data may need another height, for example when a banner appears, so the parent
    // layout has to ask again.
    updateGeometry();
    update();
}

QSize PairCard::sizeHint() const {
    return {640, heightForWidth(640)};
}

int PairCard::heightForWidth(int width) const {
    // Rounded up, so a fractional text height does not cut off the bottom edge.
    return int(std::ceil(pairCardLayout(cardValue, width).height));
}

void PairCard::place() {
    const PairCardLayout at = pairCardLayout(cardValue, width());
    moreValue->setGeometry(at.more.toRect());
    actionValue->setLabel(cardValue.action);
    // The action rectangle stays empty unless there is a banner and a label, so a label alone does
    // not show the button.
    actionValue->setVisible(!at.action.isEmpty());
    // Rounds outwards, so the button never gets less than its measured size.
    if (!at.action.isEmpty()) actionValue->setGeometry(at.action.toAlignedRect());
}

void PairCard::resizeEvent(QResizeEvent*) {
    place();
}

void PairCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintPairCard(painter, cardValue, pairCardLayout(cardValue, width()), Theme::of(this));
}

}  // namespace tw

/*
 * Builds a pair card from text labels and two buttons over a rounded background it paints itself.
 * The constructor lays the parts out once, and setCard() fills them in and hides the warning and
 * the action button while their strings are empty. Clicks are passed to onMore and onAction, which
 * are read at each click, so the owner may set them after construction.
 */
#include "ui/windows/PairCardStandIn.h"

#include <QPainter>

#include "ui/look/Buttons.h"
#include "ui/look/Fonts.h"
#include "ui/look/Shapes.h"
#include "ui/look/Theme.h"
#include "ui/look/TwText.h"
#include "ui/windows/Layouts.h"

namespace tw {

PairCard::PairCard(const PairCardData& card, QWidget* parent)
    : QWidget(parent),
      title_(new TwText({}, TwFont::semiBold(16), &Palette::text)),
      folders_(new TwText({}, TwFont::regular(12), &Palette::secondary)),
      status_(new TwText({}, TwFont::regular(12), &Palette::secondary)),
      warning_(new TwText({}, TwFont::regular(12), &Palette::warning)),
      more_(new TwButton(ButtonKind::more, {}, TwIcon::dots)),
      action_(new TwButton(ButtonKind::white)) {
    auto* column = columnLayout(this, 4, QMargins(16, 12, 16, 12));
    auto* top = rowLayout(8);
    top->addWidget(title_, 1);
    top->addWidget(more_);
    column->addLayout(top);
    column->addWidget(folders_);
    column->addWidget(status_);
    auto* banner = rowLayout(8);
    banner->addWidget(warning_, 1);
    banner->addWidget(action_);
    column->addLayout(banner);
    // Cutting in the middle keeps the start of the local folder and the end of the phone's folder
    // readable.
    folders_->setTruncation(Truncation::middle);
    connect(more_, &QPushButton::clicked, this, [this] {
        if (onMore) onMore();
    });
    connect(action_, &QPushButton::clicked, this, [this] {
        if (onAction) onAction();
    });
    setCard(card);
}

void PairCard::setCard(const PairCardData& card) {
    // Unchanged data is skipped. The title check lets the constructor's call through when it
    // passes default data, which equals the initial card_; without it the empty warning and action
    // button would not be hidden.
    if (card == card_ && !title_->text().isEmpty()) return;
    card_ = card;
    title_->setText(card.title);
    folders_->setText(card.local + QStringLiteral("  ⇄  ") + card.phone);
    // The separator appears only with a current item: status "Copying" and current "a.jpg" read
    // "Copying · a.jpg".
    status_->setText(card.current.isEmpty() ? card.status
                                            : card.status + QStringLiteral(" · ") + card.current);
    warning_->setText(card.warning);
    warning_->setVisible(!card.warning.isEmpty());
    action_->setLabel(card.action);
    action_->setVisible(!card.action.isEmpty());
}

void PairCard::paintEvent(QPaintEvent*) {
    const Palette& palette = Theme::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    fillRounded(painter, QRectF(rect()), 12, palette.card);
    strokeRoundedInside(painter, QRectF(rect()), 12, palette.border);
}

}  // namespace tw

/*
 * Draws the update card and turns its buttons into signals. The constructor keeps the given state,
 * installs the column layout and fills it with either the offer or the failure message. The card
 * starts no update itself: updateClicked and laterClicked leave that to whoever made it, and only
 * the link to the release notes is opened from here. The state is const, so a different state
 * needs a new card.
 */
#include "ui/windows/UpdateCard.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QFocusEvent>
#include <QPainter>
#include <QUrl>

#include "ui/look/Buttons.h"
#include "ui/look/FocusRing.h"
#include "ui/look/Fonts.h"
#include "ui/look/Layouts.h"
#include "ui/look/Shapes.h"
#include "ui/look/Theme.h"
#include "ui/look/TwText.h"
#include "ui/windows/PaletteIcon.h"
#include "updates/UpdateText.h"

namespace tw {

namespace {

constexpr int cornerRadius = 12;

// A label that acts as a button, with no background of its own; with the keyboard focus it is
// underlined.
class PlainButton : public QAbstractButton {
public:
    PlainButton(const QString& label, QWidget* parent = nullptr) : QAbstractButton(parent) {
        setText(label);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(label);
    }
    // Measures with the same font that paintEvent() draws with; change both together. The width is
    // rounded up, so 70.2 becomes 71 and the last letter is not cut.
    QSize sizeHint() const override { return {qCeil(naturalTextWidth(text(), TwFont::semiBold(14))), 20}; }
    bool focusShown() const { return hasFocus() && focus.shown(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const Palette& palette = Theme::of(this);
        TextStyle style;
        style.font = TwFont::semiBold(14);
        style.color = palette.accentText;
        paintText(painter, QRectF(rect()), text(), style);
        // The line takes the bottom two pixels; at the 20 high that sizeHint() gives, it starts at
        // 18.
        if (focusShown()) painter.fillRect(QRectF(0, height() - 2, width(), 2), palette.accentText);
    }
    void focusInEvent(QFocusEvent* event) override {
        // The reason tells a focus that came by keyboard from one that came by mouse, which
        // hasFocus() alone cannot.
        focus.focusIn(event->reason());
        QAbstractButton::focusInEvent(event);
    }
    void focusOutEvent(QFocusEvent* event) override {
        focus.focusOut(event->reason());
        QAbstractButton::focusOutEvent(event);
    }

private:
    FocusShown focus;
};

TwText* cardTitle(const QString& text) {
    auto* title = new TwText(text, TwFont::semiBold(14), &Palette::text);
    title->setShrink(true);
    // With the width ignored, a long version text cannot force the card wider; the title gets what
    // the header row leaves it.
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    return title;
}

// The row has no parent yet; the caller's addLayout() takes it over, along with the icon and the
// title.
QHBoxLayout* header(QWidget* icon, TwText* title) {
    auto* row = rowLayout(8);
    row->addWidget(icon, 0, Qt::AlignVCenter);
    row->addWidget(title, 1, Qt::AlignVCenter);
    return row;
}

}  // namespace

// The layout must be installed before either build method runs, as both fetch it with layout() and
// cast it to QVBoxLayout. Any kind other than available is shown as a failure.
UpdateCard::UpdateCard(UpdateCardState state, QWidget* parent) : QWidget(parent), shown(std::move(state)) {
    columnLayout(this, 8, QMargins(13, 13, 13, 13));
    if (shown.kind == UpdateCardState::Kind::available)
        buildAvailable();
    else
        buildFailed();
}

void UpdateCard::buildAvailable() {
    auto* column = static_cast<QVBoxLayout*>(layout());
    title = cardTitle(QStringLiteral("Twinshelf ") + shown.version + QStringLiteral(" is available"));
    column->addLayout(header(
        new PaletteIcon(TwIcon::download, 16, &Palette::accentText, PaletteIcon::Tile{28, 8, &Palette::tile}),
        title));
    // Without notes no label is made, so the column has no empty line and no extra gap.
    if (!shown.notes.isEmpty()) {
        notes = new TwText(shown.notes, TwFont::regular(14), &Palette::secondary);
        notes->setMaxLines(2);
        notes->setLineSpacing(2);
        column->addWidget(notes);
    }
    // The member's type is QAbstractButton because PlainButton is known only inside this source.
    whatsNew = new PlainButton(QStringLiteral("What\u2019s new"));
    whatsNew->setFixedHeight(20);
    column->addWidget(whatsNew, 0, Qt::AlignLeft);
    // Where the browser goes is the desktop's affair; its answer changes nothing here.
    connect(whatsNew, &QAbstractButton::clicked, this,
            [] { QDesktopServices::openUrl(QUrl(QString::fromLatin1(kWhatsNewUrl))); });

    updateNow = new TwButton(ButtonKind::primary, QStringLiteral("Update"), std::nullopt, true);
    postpone = new TwButton(ButtonKind::secondary, QStringLiteral("Later"), std::nullopt, true);
    auto* buttons = rowLayout(8);
    // Equal stretches share the row's width evenly between the two buttons.
    buttons->addWidget(updateNow, 1);
    buttons->addWidget(postpone, 1);
    column->addLayout(buttons);
    connect(updateNow, &QPushButton::clicked, this, &UpdateCard::updateClicked);
    connect(postpone, &QPushButton::clicked, this, &UpdateCard::laterClicked);
}

// Fills only the title, the hint and one button; the notes, the link and the later button stay
// null, so callers must check them.
void UpdateCard::buildFailed() {
    auto* column = static_cast<QVBoxLayout*>(layout());
    title = cardTitle(QStringLiteral("Couldn\u2019t download the update"));
    column->addLayout(header(new PaletteIcon(TwIcon::alert, 20, &Palette::warning), title));
    hint = new TwText(QStringLiteral("Check your internet connection."), TwFont::regular(14),
                      &Palette::secondary);
    hint->setFixedHeight(20);
    column->addWidget(hint);
    updateNow = new TwButton(ButtonKind::secondary, QStringLiteral("Try again"));
    column->addWidget(updateNow, 0, Qt::AlignLeft);
    // Trying again sends the same signal as the first Update, so the receiver needs no separate
    // path for it.
    connect(updateNow, &QPushButton::clicked, this, &UpdateCard::updateClicked);
}

void UpdateCard::paintEvent(QPaintEvent*) {
    const Palette& palette = Theme::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The fill goes first, as it would cover the border otherwise. The corners outside the curve
    // stay unpainted and show what lies behind the card.
    fillRounded(painter, QRectF(rect()), cornerRadius, palette.card);
    strokeRoundedInside(painter, QRectF(rect()), cornerRadius, palette.border);
}

}  // namespace tw

/*
 * Paints one device row and wraps the painting in a clickable widget. paintDeviceItem() works from
 * a DeviceItemLook alone, in layers: background, tile with icon, two lines of text, progress bar,
 * focus ring. DeviceItem stores the look it was given in `shown`, always without hover and focus,
 * and look() adds those two from the widget when it paints. A click with the left button and an
 * activating key both end in clicked().
 */
#include "ui/look/DeviceItem.h"

#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "ui/look/Fonts.h"
#include "ui/look/Icons.h"
#include "ui/look/ProgressBar.h"
#include "ui/look/Shapes.h"
#include "ui/look/TextLayout.h"
#include "ui/look/Theme.h"

namespace tw {

namespace {

constexpr qreal sidePadding = 13;
constexpr qreal tileSize = 40;
constexpr qreal tileIcon = 24;
constexpr qreal gap = 12;
constexpr qreal radius = 12;
constexpr qreal lineHeight = 20;
constexpr qreal lineGap = 2;
constexpr qreal barGap = 2 + 2;  // the column's spacing, then the bar's own padding
constexpr qreal barHeight = 4;

void paintSelectedBackground(QPainter& painter, const QRectF& rect, const Palette& pal) {
    const QRectF card = rect.adjusted(1, 1, -1, -1);
    // A soft shadow, black at 0.06 spread over 3 pixels and 1 down: the nearest to a blurred one
    // that stays cheap to paint.
    for (int spread = 3; spread >= 1; --spread) {
        QColor shade(0, 0, 0);
        // Each of the three layers carries 0.02. They overlap, so the shade is close to 0.06
        // beside the card and falls to 0.02 at the outermost pixel.
        shade.setAlphaF(0.06f / 3);
        fillRounded(painter, card.translated(0, 1).adjusted(-spread, -spread, spread, spread),
                    radius + spread, shade);
    }
    fillRounded(painter, card, radius, pal.card);
    strokeRoundedInside(painter, card, radius, pal.border);
}

}  // namespace

int deviceItemHeight(const DeviceItemLook& look) {
    // The test is whether a value is present, not what it is: a progress of 0 still gets the
    // taller row.
    return look.progress ? 74 : 66;
}

void paintDeviceItem(QPainter& painter, const QRectF& rect, const DeviceItemLook& look, const Palette& pal) {
    // Selection wins over hover, so a selected row does not change under the pointer.
    if (look.selected) {
        paintSelectedBackground(painter, rect, pal);
    } else if (look.hover) {
        QColor veil = pal.card;
        veil.setAlphaF(pal.dark ? 0.3f : 0.55f);
        fillRounded(painter, rect, radius, veil);
    }

    const QRectF tile(rect.left() + sidePadding, rect.center().y() - tileSize / 2, tileSize, tileSize);
    fillRounded(painter, tile, radius, look.selected ? pal.accent : pal.card);
    drawIcon(painter, look.computer ? TwIcon::computer : TwIcon::phone,
             tile.center() - QPointF(tileIcon / 2, tileIcon / 2), tileIcon,
             look.selected ? pal.onAccent : pal.accentText);

    const qreal left = tile.right() + gap;
    // In a row 240 wide the text starts at 13 + 40 + 12 = 65 and gets 240 - 13 - 65 = 162. A row
    // too narrow for any text gives 0, not a negative width.
    const qreal width = std::max<qreal>(0, rect.right() - sidePadding - left);
    // 42 without the bar and 50 with it. Centred in 66 and 74, both put the title 12 below the
    // top, so the text stays in place when a bar appears; the tile moves down by 4. A change to
    // these sizes has to keep deviceItemHeight() in step.
    const qreal columnHeight = 2 * lineHeight + lineGap + (look.progress ? barGap + barHeight : 0);
    const qreal top = rect.center().y() - columnHeight / 2;
    paintText(painter, QRectF(left, top, width, lineHeight), look.title,
              TextStyle{.font = TwFont::semiBold(16), .color = pal.text});
    paintText(painter, QRectF(left, top + lineHeight + lineGap, width, lineHeight), look.status,
              TextStyle{.font = TwFont::regular(14), .color = pal.secondary});
    if (look.progress)
        paintProgressBar(painter, QRectF(left, top + 2 * lineHeight + lineGap + barGap, width, barHeight),
                         *look.progress, pal);
    if (look.focused) paintFocusRing(painter, rect, radius, pal);
}

DeviceItem::DeviceItem(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(deviceItemHeight(shown));
}

void DeviceItem::setLook(const DeviceItemLook& look) {
    DeviceItemLook next = look;
    // Cleared before the comparison: `shown` never holds these flags, so a caller that passes back
    // the result of look() would otherwise seem to bring a change.
    next.hover = false;
    next.focused = false;
    if (next == shown) return;
    shown = next;
    setAccessibleName(shown.title);
    setFixedHeight(deviceItemHeight(shown));
    update();
}

DeviceItemLook DeviceItem::look() const {
    DeviceItemLook now = shown;
    now.hover = underMouse();
    now.focused = hasFocus() && focus.shown();
    return now;
}

QSize DeviceItem::sizeHint() const {
    return {240, deviceItemHeight(shown)};
}

void DeviceItem::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintDeviceItem(painter, rect(), look(), Theme::of(this));
}

bool DeviceItem::event(QEvent* event) {
    if (event->type() == QEvent::HoverEnter || event->type() == QEvent::HoverLeave) update();
    return QWidget::event(event);
}

void DeviceItem::mouseReleaseEvent(QMouseEvent* event) {
    // A release outside the row is no click, so the user can back out by dragging away. Slots run
    // before the base handler below, so they have to leave this item alive.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit clicked();
    QWidget::mouseReleaseEvent(event);
}

void DeviceItem::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    // Enter on the keypad carries the keypad modifier, which is therefore masked out. Any other
    // modifier, as in Ctrl+Return, sends the key to the base class.
    if ((key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) &&
        (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        emit clicked();
        // Returning here keeps the event accepted; passed to the base class, the key would travel
        // on to the parent.
        return;
    }
    QWidget::keyPressEvent(event);
}

void DeviceItem::focusInEvent(QFocusEvent* event) {
    // The reason decides whether the ring shows, so it is recorded before the repaint reads it
    // through look().
    focus.focusIn(event->reason());
    update();
    QWidget::focusInEvent(event);
}

void DeviceItem::focusOutEvent(QFocusEvent* event) {
    focus.focusOut(event->reason());
    update();
    QWidget::focusOutEvent(event);
}

}  // namespace tw

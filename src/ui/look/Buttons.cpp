/*
 * Paints the push buttons and wraps the painting in a widget. The free functions need no widget:
 * they take a ButtonLook, a rectangle and a palette, so a view can paint or measure a button it
 * never creates. TwButton keeps the lasting part of the look in `lookValue`, and look() adds the
 * live state each time paintEvent() runs. The setters store a value and then call changed(), which
 * renews the size and asks for a repaint.
 */
#include "ui/look/Buttons.h"

#include <QEvent>
#include <QFocusEvent>
#include <QImage>
#include <QPainter>
#include <cmath>

#include "ui/look/Fonts.h"
#include "ui/look/Shapes.h"
#include "ui/look/TextLayout.h"
#include "ui/look/Theme.h"

namespace tw {

namespace {

constexpr qreal buttonHeight = 36;
constexpr qreal sidePadding = 16;
constexpr qreal labelIconSize = 16;
constexpr qreal iconGap = 8;
constexpr qreal disabledOpacity = 0.4;

bool iconOnly(ButtonKind kind) {
    return kind == ButtonKind::round || kind == ButtonKind::more;
}

qreal circleSize(ButtonKind kind) {
    return kind == ButtonKind::round ? 36 : 32;
}

QFont labelFont() {
    return TwFont::semiBold(14);
}

struct Colors {
    QColor fill;
    QColor label;
    QColor tint;
};

Colors colorsOf(const ButtonLook& look, const Palette& pal) {
    Colors c;
    switch (look.kind) {
        case ButtonKind::primary:
            c = {pal.accent, pal.onAccent, {}};
            break;
        case ButtonKind::secondary:
            c = {pal.control, pal.accentText, {}};
            break;
        case ButtonKind::ghost:
            c = {Qt::transparent, pal.accentText, {}};
            break;
        case ButtonKind::white:
            c = {pal.card, pal.accentText, {}};
            break;
        case ButtonKind::round:
            c = {pal.control, pal.accentText, {}};
            break;
        case ButtonKind::more:
            c = {Qt::transparent, pal.secondary, {}};
            break;
    }
    // The empty braces above leave an invalid QColor. Both fills are painted in every state, so
    // the tint needs a real colour, here a transparent one.
    c.tint = Qt::transparent;
    if (look.enabled && (look.hover || look.pressed)) {
        // These two kinds have a transparent fill, so they show the pointer by gaining a fill;
        // hover and press look the same on them.
        if (look.kind == ButtonKind::ghost || look.kind == ButtonKind::more) {
            c.fill = pal.tile;
        } else {
            c.tint = pal.dark ? Qt::white : Qt::black;
            // Pressed is tested first because a pressed button is usually hovered too.
            c.tint.setAlphaF(look.pressed ? 0.14f : 0.06f);
        }
    }
    return c;
}

void paintEnabledButton(QPainter& painter, const QRectF& rect, const ButtonLook& look, const Palette& pal) {
    const Colors c = colorsOf(look, pal);
    if (iconOnly(look.kind)) {
        const qreal side = circleSize(look.kind);
        // The circle keeps its diameter and sits in the middle of `rect`: 36 in a rectangle 60
        // wide leaves 12 on each side.
        const QRectF circle(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
        fillCircle(painter, circle, c.fill);
        fillCircle(painter, circle, c.tint);
        drawIcon(painter, look.icon.value_or(TwIcon::dots), circle.center() - QPointF(10, 10), 20, c.label);
        if (look.focused) paintFocusRing(painter, circle, side / 2, pal);
        return;
    }
    const QRectF shape(rect.left(), rect.center().y() - buttonHeight / 2, rect.width(), buttonHeight);
    fillCapsule(painter, shape, c.fill);
    fillCapsule(painter, shape, c.tint);

    TextStyle style{.font = labelFont(), .color = c.label};
    const qreal iconPart = look.icon ? labelIconSize + iconGap : 0;
    // What the label may use: 100 wide with an icon leaves 100 - 32 - 24 = 44. It stops at 0 when
    // the rectangle is narrower than the padding and the icon.
    const qreal room = std::max<qreal>(0, shape.width() - 2 * sidePadding - iconPart);
    const TextBlock text = layoutText(look.label, style, room);
    const qreal rowWidth = iconPart + text.width();
    // Icon and label are centred as one row, but never start inside the padding. In a width of 200
    // with an icon and a text of 60 the row is 84 wide and starts at 58.
    const qreal left = shape.left() + std::max(sidePadding, (shape.width() - rowWidth) / 2);
    if (look.icon)
        drawIcon(painter, *look.icon, QPointF(left, shape.center().y() - labelIconSize / 2), labelIconSize,
                 c.label);
    paintTextBlock(painter, QRectF(left + iconPart, shape.top(), room, buttonHeight), text, style);
    if (look.focused) paintFocusRing(painter, shape, buttonHeight / 2, pal, look.kind == ButtonKind::primary);
}

}  // namespace

QSize buttonNaturalSize(const ButtonLook& look) {
    if (iconOnly(look.kind)) {
        const int side = int(circleSize(look.kind));
        return {side, side};
    }
    const qreal iconPart = look.icon ? labelIconSize + iconGap : 0;
    // Rounded up, because a width cut to 106 from 106.3 would leave less room than the label
    // measured.
    return {int(std::ceil(2 * sidePadding + iconPart + naturalTextWidth(look.label, labelFont()))),
            int(buttonHeight)};
}

void paintButton(QPainter& painter, const QRectF& rect, const ButtonLook& look, const Palette& palette) {
    if (look.enabled) {
        paintEnabledButton(painter, rect, look, palette);
        return;
    }
    // A disabled button is faded as a whole, not fill and label one by one.
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1;
    // The layer is sized in device pixels, so that it stays sharp: 100 x 36 at a ratio of 2 gives
    // 200 x 72. With the ratio set on the image, painting goes on in logical units.
    QImage layer((rect.size() * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(ratio);
    layer.fill(Qt::transparent);
    {
        // The inner scope ends this painter before the layer is drawn.
        QPainter layerPainter(&layer);
        paintEnabledButton(layerPainter, QRectF(QPointF(0, 0), rect.size()), look, palette);
    }
    painter.save();
    // Multiplied, so that an opacity set by the caller still counts: 0.5 becomes 0.2.
    painter.setOpacity(painter.opacity() * disabledOpacity);
    painter.drawImage(rect.topLeft(), layer);
    painter.restore();
}

TwButton::TwButton(ButtonKind kind, const QString& label, std::optional<TwIcon> icon, bool wide,
                   QWidget* parent)
    : QPushButton(parent) {
    lookValue.kind = kind;
    lookValue.label = label;
    lookValue.icon = icon;
    lookValue.wide = wide;
    setAutoDefault(false);
    setAttribute(Qt::WA_Hover);
    changed();
}

void TwButton::setLabel(const QString& label) {
    lookValue.label = label;
    changed();
}

void TwButton::setTwIcon(std::optional<TwIcon> icon) {
    lookValue.icon = icon;
    changed();
}

void TwButton::setWide(bool wide) {
    lookValue.wide = wide;
    changed();
}

ButtonLook TwButton::look() const {
    // The state flags in `lookValue` keep their defaults; the real ones are read from the widget
    // here.
    ButtonLook now = lookValue;
    now.enabled = isEnabled();
    now.hover = underMouse();
    now.pressed = isDown();
    now.focused = hasFocus() && focus.shown();
    return now;
}

// An empty label leaves the accessible name as it was, so a name set from outside on a button
// without a label survives. updateGeometry() is needed because the size hints depend on the label
// and the icon.
void TwButton::changed() {
    // The label stays out of QPushButton's text, which would turn "&" into a shortcut.
    if (!lookValue.label.isEmpty()) setAccessibleName(lookValue.label);
    setSizePolicy(lookValue.wide ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
    updateGeometry();
    update();
}

QSize TwButton::sizeHint() const {
    return buttonNaturalSize(lookValue);
}

QSize TwButton::minimumSizeHint() const {
    if (iconOnly(lookValue.kind)) return sizeHint();
    // The label counts for nothing here, so a layout may squeeze the button down to 32, or 56 with
    // an icon.
    return {int(2 * sidePadding + (lookValue.icon ? labelIconSize + iconGap : 0)), int(buttonHeight)};
}

void TwButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintButton(painter, rect(), look(), Theme::of(this));
}

bool TwButton::event(QEvent* event) {
    // look() reads underMouse() only while painting, so entering and leaving must each ask for a
    // repaint.
    if (event->type() == QEvent::HoverEnter || event->type() == QEvent::HoverLeave) update();
    return QPushButton::event(event);
}

void TwButton::focusInEvent(QFocusEvent* event) {
    focus.focusIn(event->reason());
    QPushButton::focusInEvent(event);
}

void TwButton::focusOutEvent(QFocusEvent* event) {
    focus.focusOut(event->reason());
    QPushButton::focusOutEvent(event);
}

}  // namespace tw

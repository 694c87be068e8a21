/*
 * Measures, paints and hit-tests a switch with its label. toggleSwitchRect() alone fixes where the
 * switch sits, and both painting and clicking go through it, so the clickable area matches the
 * drawn track. TwToggle keeps the label, its font and its colour, and takes the on state from
 * QAbstractButton's checked state; look() gathers what the free functions need.
 */
#include "ui/look/Toggle.h"

#include <QFocusEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

#include "ui/look/Fonts.h"
#include "ui/look/Shapes.h"
#include "ui/look/Theme.h"

namespace tw {

namespace {

constexpr qreal switchWidth = 36;
constexpr qreal switchHeight = 20;
constexpr qreal knobInset = 2;
constexpr qreal minimumSpace = 12;

}  // namespace

QSize toggleNaturalSize(const ToggleLook& look, const QFont& labelFont) {
    const qreal labelWidth = naturalTextWidth(look.label, labelFont);
    const qreal labelHeight = QFontMetricsF(labelFont).height();
    // Rounded up so that a fraction is not lost: a label 50.3 wide gives 50.3 + 12 + 36 = 98.3, so
    // 99.
    return {int(std::ceil(labelWidth + minimumSpace + switchWidth)),
            int(std::ceil(std::max(switchHeight, labelHeight)))};
}

QRectF toggleSwitchRect(const QRectF& rect) {
    return {rect.right() - switchWidth, rect.center().y() - switchHeight / 2, switchWidth, switchHeight};
}

void paintToggle(QPainter& painter, const QRectF& rect, const ToggleLook& look, const TextStyle& labelStyle,
                 const Palette& palette) {
    const QRectF track = toggleSwitchRect(rect);
    // In a rectangle 200 wide starting at 0 the track begins at 164 and the label gets 152. Below
    // a width of 48 the difference turns negative, so it is held at 0.
    const QRectF labelRect(rect.left(), rect.top(),
                           std::max<qreal>(0, track.left() - minimumSpace - rect.left()), rect.height());
    paintText(painter, labelRect, look.label, labelStyle);

    fillCapsule(painter, track, look.on ? palette.accent : palette.toggleOff);
    // The knob is 20 - 2 * 2 = 16 across. On a track from 164 to 200 its left edge is at 166 when
    // off and 182 when on.
    const qreal knob = switchHeight - 2 * knobInset;
    const qreal knobLeft = look.on ? track.right() - knobInset - knob : track.left() + knobInset;
    fillCircle(painter, QRectF(knobLeft, track.top() + knobInset, knob, knob), Qt::white);
    if (look.focused) paintFocusRing(painter, track, switchHeight / 2, palette, look.on);
}

TwToggle::TwToggle(const QString& label, QWidget* parent)
    : QAbstractButton(parent), labelText(label), labelFont(TwFont::regular(14)) {
    setCheckable(true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    if (!label.isEmpty()) setAccessibleName(label);
}

void TwToggle::setLabel(const QString& label) {
    labelText = label;
    setAccessibleName(label);
    updateGeometry();
    update();
}

void TwToggle::setLabelFont(const QFont& font, PaletteColor color) {
    labelFont = font;
    labelColor = color;
    updateGeometry();
    update();
}

ToggleLook TwToggle::look() const {
    return {labelText, isChecked(), hasFocus() && focus.shown()};
}

QSize TwToggle::sizeHint() const {
    return toggleNaturalSize(look(), labelFont);
}

QSize TwToggle::minimumSizeHint() const {
    // Leaves no width for the label, only 12 + 36 = 48, while the height stays that of the full
    // size.
    return {int(minimumSpace + switchWidth), sizeHint().height()};
}

void TwToggle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const Palette& palette = Theme::of(this);
    // labelColor is a pointer to a Palette member, so the colour comes from the palette in force
    // at this paint and needs no update when the theme changes.
    paintToggle(painter, rect(), look(), TextStyle{.font = labelFont, .color = palette.*labelColor}, palette);
}

bool TwToggle::hitButton(const QPoint& pos) const {
    // QAbstractButton asks this for mouse events only; the space key still flips the switch.
    return toggleSwitchRect(rect()).contains(pos);
}

void TwToggle::focusInEvent(QFocusEvent* event) {
    focus.focusIn(event->reason());
    QAbstractButton::focusInEvent(event);
}

void TwToggle::focusOutEvent(QFocusEvent* event) {
    focus.focusOut(event->reason());
    QAbstractButton::focusOutEvent(event);
}

}  // namespace tw

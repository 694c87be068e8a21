/*
 * Decides between the light and the dark palette and serves the result to widgets. One flag holds
 * the outcome: the constructor sets it first, and update() works it out again after a forced
 * choice or a platform palette change, doing nothing unless it flips. Painted widgets ask of() for
 * their colours at paint time, so a repaint is enough to recolour them. Pop-ups hold a copied
 * QPalette instead, so update() hands them a fresh one.
 */
#include "ui/look/Theme.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

namespace tw {

namespace {

const char* const themedProperty = "twThemed";
const char* const popupProperty = "twThemedPopup";

// The QPointer becomes null when its Theme is destroyed, so application() then returns null and
// of() falls back to the light palette.
QPointer<Theme>& applicationTheme() {
    static QPointer<Theme> theme;
    return theme;
}

}  // namespace

Theme::Choice Theme::choiceFromOption(const QString& value) {
    if (value == QLatin1String("dark")) return Choice::dark;
    if (value == QLatin1String("light")) return Choice::light;
    return Choice::system;
}

Theme::Theme(Choice forced, QObject* parent)
    : QObject(parent), forcedChoice(forced), fusion(QStyleFactory::create(QStringLiteral("Fusion"))) {
    // create() returns null when the style is not available, hence the check here and in
    // applyToPopup(). QWidget::setStyle does not take ownership, so the pop-ups share this one
    // instance, which lives as long as the Theme.
    if (fusion) fusion->setParent(this);
    dark = forced == Choice::dark || (forced == Choice::system && platformIsDark());
    applicationTheme() = this;
    qApp->installEventFilter(this);
}

Theme::~Theme() {
    if (qApp) qApp->removeEventFilter(this);
}

Theme* Theme::application() {
    return applicationTheme().data();
}

const Palette& Theme::palette() const {
    return dark ? Palette::darkTheme() : Palette::light();
}

void Theme::force(Choice choice) {
    forcedChoice = choice;
    update();
}

const Palette& Theme::of(const QWidget* widget) {
    Theme* theme = application();
    if (!theme) return Palette::light();
    // parentWidget() also leads from a dialog to the window that owns it, so a dialog under a
    // marked root counts as themed.
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        if (w->property(themedProperty).toBool()) return theme->palette();
    }
    return Palette::light();
}

void Theme::markThemed(QWidget* root) {
    root->setProperty(themedProperty, true);
}

QPalette Theme::qtPalette() const {
    const Palette& pal = palette();
    QPalette qp;
    qp.setColor(QPalette::Window, pal.card);
    qp.setColor(QPalette::Base, pal.card);
    qp.setColor(QPalette::AlternateBase, pal.tile);
    qp.setColor(QPalette::WindowText, pal.text);
    qp.setColor(QPalette::Text, pal.text);
    qp.setColor(QPalette::ButtonText, pal.text);
    qp.setColor(QPalette::ToolTipText, pal.text);
    qp.setColor(QPalette::ToolTipBase, pal.card);
    qp.setColor(QPalette::PlaceholderText, pal.secondary);
    qp.setColor(QPalette::Button, pal.tile);
    qp.setColor(QPalette::Highlight, pal.accent);
    qp.setColor(QPalette::HighlightedText, pal.onAccent);
    qp.setColor(QPalette::Link, pal.accentText);
    // Fusion draws bevels and separators from these.
    qp.setColor(QPalette::Light, pal.card);
    qp.setColor(QPalette::Midlight, pal.tile);
    qp.setColor(QPalette::Mid, pal.toggleOff);
    qp.setColor(QPalette::Dark, pal.toggleOff);
    qp.setColor(QPalette::Shadow, Qt::black);
    QColor disabledText = pal.text;
    disabledText.setAlphaF(0.4f);
    // setColor without a group writes all groups, so the disabled colours must come after the
    // general ones or they would be overwritten.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        qp.setColor(QPalette::Disabled, role, disabledText);
    return qp;
}

void Theme::applyToPopup(QWidget* popup) {
    if (fusion) popup->setStyle(fusion);
    popup->setPalette(qtPalette());
    popup->setProperty(popupProperty, true);
}

bool Theme::eventFilter(QObject* watched, QEvent* event) {
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange) update();
    return QObject::eventFilter(watched, event);
}

bool Theme::platformIsDark() const {
    // Lightness runs from 0 to 255: a window colour of #202020 gives 32 and is dark, #f0f0f0 gives
    // 240 and is light.
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

void Theme::update() {
    const bool nowDark = forcedChoice == Choice::system ? platformIsDark() : forcedChoice == Choice::dark;
    if (nowDark == dark) return;
    dark = nowDark;
    // Built after the flag has changed, because qtPalette() reads it through palette().
    const QPalette popupPalette = qtPalette();
    for (QWidget* w : QApplication::allWidgets()) {
        if (w->property(popupProperty).toBool()) w->setPalette(popupPalette);
        w->update();
    }
    emit changed();
}

}  // namespace tw

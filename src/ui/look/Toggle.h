#pragma once

#include <QAbstractButton>

#include "ui/look/FocusRing.h"
#include "ui/look/Palette.h"
#include "ui/look/TextLayout.h"

class QPainter;

namespace tw {

// A switch with its label: the label on the left, at least 12 of space, the 36 x 20 switch on the right.
struct ToggleLook {
    QString label{};
    bool on = false;
    bool focused = false;  // shows the keyboard focus
};

QSize toggleNaturalSize(const ToggleLook& look, const QFont& labelFont);
QRectF toggleSwitchRect(const QRectF& rect);
void paintToggle(QPainter& painter, const QRectF& rect, const ToggleLook& look, const TextStyle& labelStyle,
                 const Palette& palette);

// Only a click on the switch itself flips it; the label and the space do not.
class TwToggle : public QAbstractButton {
    Q_OBJECT
public:
    explicit TwToggle(const QString& label = {}, QWidget* parent = nullptr);

    const QString& label() const { return labelText; }
    void setLabel(const QString& label);
    void setLabelFont(const QFont& font, PaletteColor color);
    ToggleLook look() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    FocusShown focus;
    QString labelText;
    QFont labelFont;
    PaletteColor labelColor = &Palette::text;
};

}  // namespace tw

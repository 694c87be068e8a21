#pragma once

#include <QPushButton>
#include <optional>

#include "ui/look/FocusRing.h"
#include "ui/look/Icons.h"
#include "ui/look/Palette.h"

class QPainter;

namespace tw {

// The six looks of a push button.
enum class ButtonKind { primary, secondary, ghost, white, round, more };

// Everything a button's look depends on, so that every state can be painted without a pointer.
struct ButtonLook {
    ButtonKind kind = ButtonKind::primary;
    std::optional<TwIcon> icon{};
    bool wide = false;
    QString label{};
    bool enabled = true;
    bool hover = false;
    bool pressed = false;
    bool focused = false;  // shows the keyboard focus
};

// The size a button takes when nothing stretches it: 36 high; round 36 and more 32 square.
QSize buttonNaturalSize(const ButtonLook& look);
void paintButton(QPainter& painter, const QRectF& rect, const ButtonLook& look, const Palette& palette);

// A push button painted in one of the six looks. The label is plain text: "&" is no shortcut.
// It never becomes a dialog's default button by taking focus.
class TwButton : public QPushButton {
    Q_OBJECT
public:
    explicit TwButton(ButtonKind kind, const QString& label = {}, std::optional<TwIcon> icon = std::nullopt,
                      bool wide = false, QWidget* parent = nullptr);

    const QString& label() const { return lookValue.label; }
    void setLabel(const QString& label);
    void setTwIcon(std::optional<TwIcon> icon);
    void setWide(bool wide);
    ButtonLook look() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void changed();

    ButtonLook lookValue;
    FocusShown focus;
};

}  // namespace tw

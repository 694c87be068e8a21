/*
 * Decides when keyboard focus is visible and draws the ring for it. FocusShown is fed the reason
 * of every focus change by its owner, and paintFocusRing() draws the ring on demand. FocusFrame
 * joins the two for a widget that does not paint its own ring: it watches the target's events and
 * shows or hides itself.
 */
#include "ui/look/FocusRing.h"

#include <QEvent>
#include <QFocusEvent>
#include <QPainter>
#include <algorithm>

#include "ui/look/Palette.h"
#include "ui/look/Shapes.h"
#include "ui/look/Theme.h"

namespace tw {

namespace {

constexpr qreal ringWidth = 2;
constexpr qreal accentInset = 3;

bool passing(Qt::FocusReason reason) {
    return reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason;
}

}  // namespace

void FocusShown::focusIn(Qt::FocusReason reason) {
    // After Tab, `visible` is true; when the window goes to the back it moves into
    // `keptForWindow`, and this line brings it back on return. After a click both stay false.
    visible = passing(reason) ? keptForWindow : reason != Qt::MouseFocusReason;
}

void FocusShown::focusOut(Qt::FocusReason reason) {
    // A window going to the back, or a menu opening, is no choice of the user's about focus.
    keptForWindow = passing(reason) && visible;
    visible = false;
}

void paintFocusRing(QPainter& painter, const QRectF& rect, qreal radius, const Palette& palette,
                    bool onAccentFill) {
    const qreal inset = onAccentFill ? accentInset : 0;
    // The radius shrinks with the inset to keep the corners concentric: 18 on a button becomes 15.
    strokeRoundedInside(painter, rect.adjusted(inset, inset, -inset, -inset),
                        std::max<qreal>(0, radius - inset),
                        onAccentFill ? palette.onAccent : palette.accentText, ringWidth);
}

FocusFrame::FocusFrame(QWidget& target, qreal radius) : QWidget(&target), target(target), radius(radius) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(target.rect());
    hide();
    target.installEventFilter(this);
}

bool FocusFrame::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &target) {
        switch (event->type()) {
            case QEvent::Resize:
                setGeometry(target.rect());
                break;
            case QEvent::FocusIn:
                focus.focusIn(static_cast<QFocusEvent*>(event)->reason());
                setVisible(focus.shown());
                // Children added to the target since would otherwise cover the ring.
                raise();
                break;
            case QEvent::FocusOut:
                focus.focusOut(static_cast<QFocusEvent*>(event)->reason());
                hide();
                break;
            default:
                break;
        }
    }
    // The base class returns false, so the target still handles each event itself.
    return QWidget::eventFilter(watched, event);
}

void FocusFrame::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintFocusRing(painter, rect(), radius, Theme::of(this));
}

}  // namespace tw

#pragma once

#include <QRectF>
#include <QWidget>
#include <Qt>

class QPainter;

namespace tw {

struct Palette;

// Whether a widget shows where the keyboard focus is. Focus that came from a click shows nothing (the
// pointer already says where the user is); focus moved by Tab, a shortcut or the program shows the ring.
// A window that comes back shows again what it showed when it went to the back.
class FocusShown {
public:
    void focusIn(Qt::FocusReason reason);
    void focusOut(Qt::FocusReason reason);
    bool shown() const { return visible; }

private:
    bool visible = false;
    bool keptForWindow = false;
};

// A ring 2 wide inside the edge of a rounded rectangle, in `accentText`. On a shape filled with the accent
// it lies 3 further in, in `onAccent`, so that it stands out from the fill.
void paintFocusRing(QPainter& painter, const QRectF& rect, qreal radius, const Palette& palette,
                    bool onAccentFill = false);

// The ring over a view that takes the keyboard focus as a whole, such as a list scrolled with the keys:
// a child of `target` that lies over it, lets the pointer through and shows while `target` shows focus.
class FocusFrame : public QWidget {
public:
    explicit FocusFrame(QWidget& target, qreal radius = 8);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget& target;
    const qreal radius;
    FocusShown focus;
};

}  // namespace tw

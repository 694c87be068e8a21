/*
 * Restyles the two scroll bars of a scroll area with a style that lays out a bar without arrows
 * and paints just its handle. themeScrollBars hands both bars one shared style object. Qt then
 * asks that object for sizes, part rectangles and drawing, and requests that don't concern scroll
 * bars go on to Fusion.
 */
#include "ui/look/ScrollBars.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QScrollBar>
#include <QStyleFactory>
#include <QStyleOptionSlider>

#include "ui/look/Shapes.h"
#include "ui/look/Theme.h"

namespace tw {

namespace {

constexpr int barExtent = 10;
constexpr int handleMinimum = 24;
constexpr qreal handleInset = 2;

class ScrollBarStyle : public QProxyStyle {
public:
    // The proxy takes ownership of the Fusion style it wraps.
    ScrollBarStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
        if (metric == PM_ScrollBarExtent) return barExtent;
        if (metric == PM_ScrollBarSliderMin) return handleMinimum;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }

    // QScrollBar uses these rectangles for mouse handling as well as drawing, so the handle that
    // is seen is the one that can be grabbed.
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl part,
                         const QWidget* widget) const override {
        const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
        if (control != CC_ScrollBar || !bar)
            return QProxyStyle::subControlRect(control, option, part, widget);
        const bool vertical = bar->orientation == Qt::Vertical;
        const QRect all = bar->rect;
        const int length = vertical ? all.height() : all.width();
        const int range = bar->maximum - bar->minimum;
        int handle = length;
        // The handle's share of the bar is the page's share of the content. Length 200, page 200
        // and range 800 give 200 * 200 / 1000 = 40; a range of 9800 would give 4, raised to 24.
        // With no range the handle fills the bar. The 64-bit product avoids overflow on long
        // content.
        if (range > 0)
            handle = std::clamp(int(qint64(length) * bar->pageStep / (range + bar->pageStep)), handleMinimum,
                                length);
        // The handle travels over the length it leaves free: with length 200 and handle 40, the
        // middle of the range lands at 80. The page areas before and after it are cut from the
        // same two numbers.
        const int start = sliderPositionFromValue(bar->minimum, bar->maximum, bar->sliderPosition,
                                                  length - handle, bar->upsideDown);
        const auto span = [&](int from, int size) {
            return vertical ? QRect(all.left(), all.top() + from, all.width(), size)
                            : QRect(all.left() + from, all.top(), size, all.height());
        };
        switch (part) {
            case SC_ScrollBarGroove:
                return all;
            case SC_ScrollBarSlider:
                return span(start, handle);
            case SC_ScrollBarSubPage:
                return span(0, start);
            case SC_ScrollBarAddPage:
                return span(start + handle, length - start - handle);
            default:
                return {};  // no arrow buttons, no first or last
        }
    }

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override {
        const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
        if (control != CC_ScrollBar || !bar) {
            QProxyStyle::drawComplexControl(control, option, painter, widget);
            return;
        }
        const Palette& pal = Theme::of(widget);
        // The inset applies to painting alone: a 10-wide bar shows a 6-wide handle, but the full
        // width still reacts to the mouse.
        const QRectF handle = QRectF(subControlRect(control, option, SC_ScrollBarSlider, widget))
                                  .adjusted(handleInset, handleInset, -handleInset, -handleInset);
        // Hovering counts only over the handle itself, while a press keeps the bar active even
        // when the pointer leaves it.
        const bool active = (bar->state & State_Sunken) ||
                            ((bar->state & State_MouseOver) && (bar->activeSubControls & SC_ScrollBarSlider));
        QColor ink = pal.secondary;
        ink.setAlphaF(active ? 0.7f : 0.4f);
        fillCapsule(*painter, handle, ink);
    }
};

// One for all bars; it goes with the application.
QStyle* scrollBarStyle() {
    // QPointer turns null when the application deletes the style, so a later call makes a new one
    // instead of returning a dangling pointer.
    static QPointer<QStyle> style;
    if (!style) {
        style = new ScrollBarStyle;
        style->setParent(qApp);
    }
    return style;
}

}  // namespace

void themeScrollBars(QAbstractScrollArea& area) {
    for (QScrollBar* bar : {area.verticalScrollBar(), area.horizontalScrollBar()}) {
        // QWidget::setStyle does not take ownership, which is why the style has the application as
        // its parent.
        bar->setStyle(scrollBarStyle());
        // The style paints no background, so Qt must draw what lies behind the bar first;
        // otherwise old handle positions could stay visible.
        bar->setAttribute(Qt::WA_OpaquePaintEvent, false);
        bar->setAutoFillBackground(false);
    }
}

}  // namespace tw

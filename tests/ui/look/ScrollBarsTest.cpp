/*
 * Puts a scroll area on a card-coloured page, once for each palette, and checks the vertical bar
 * in two ways. First it grabs the page and compares single pixels along the middle of the bar with
 * colours worked out from the palette. Then it drags the bar with synthetic mouse events, which
 * shows that the drawn handle and the part that reacts to the mouse are in the same place.
 */
#include <gtest/gtest.h>

#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "ImageProbe.h"
#include "ui/look/ScrollBars.h"
#include "ui/look/Theme.h"

using namespace tw;
using namespace tw::test;

namespace {

// A themed page of the card colour, as a sheet or the device panel is.
class CardPage : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Theme::of(this).card); }
};

TEST(ScrollBars, DrawnInThePaletteAndDraggedAsAnyBar) {
    for (const Theme::Choice choice : {Theme::Choice::light, Theme::Choice::dark}) {
        Theme theme(choice);
        const Palette& pal = theme.palette();
        SCOPED_TRACE(pal.dark ? "dark" : "light");
        CardPage page;
        Theme::markThemed(&page);
        auto* area = new QScrollArea(&page);
        area->setFrameShape(QFrame::NoFrame);
        // The viewport leaves its background unpainted, so the card colour of the page shows
        // through.
        area->viewport()->setAutoFillBackground(false);
        auto* content = new QWidget;
        content->setFixedSize(180, 2000);
        area->setWidget(content);
        themeScrollBars(*area);
        area->setGeometry(0, 0, 200, 300);
        page.resize(200, 300);
        page.show();
        QScrollBar* bar = area->verticalScrollBar();
        ASSERT_TRUE(bar->isVisible());
        EXPECT_EQ(bar->width(), 10);

        const QImage image = page.grab().toImage();
        // The grab is of the page, so the middle of the 10 wide bar has to be mapped into page
        // coordinates.
        const int x = bar->mapTo(&page, QPoint(5, 0)).x();
        QColor handle = pal.secondary;
        // The handle is translucent: what reaches the image is 40 % of secondary mixed with 60 %
        // of the card, hence the call to over below.
        handle.setAlphaF(0.4f);
        EXPECT_TRUE(colorNear(image.pixelColor(x, 20), over(handle, pal.card), 6)) << "the handle at the top";
        EXPECT_TRUE(colorNear(image.pixelColor(x, 280), pal.card)) << "no track of its own";
        EXPECT_TRUE(colorNear(image.pixelColor(x, 0), pal.card)) << "no arrow buttons";

        // The press lands at y 20, where the pixel check above found the handle; pulling it down
        // by 100 must raise the value from 0.
        QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(5, 20));
        QTest::mouseMove(bar, QPoint(5, 120));
        QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(5, 120));
        EXPECT_GT(bar->value(), 0) << "the handle is where the bar takes it";
    }
}

}  // namespace

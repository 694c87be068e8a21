/*
 * Checks the pair card at three levels: the rectangles computed by pairCardLayout, the pixels of a
 * real PairCard widget rendered offscreen, and whole sheets compared with golden images. card()
 * supplies the data for one look and rendered() turns it into an image. Many tests use the
 * layout's rectangles to choose where to sample that image, which works only while both use the
 * same data and the same width, kWidth by default.
 */
#include <gtest/gtest.h>

#include <QPainter>

#include "Golden.h"
#include "ImageProbe.h"
#include "ui/look/Buttons.h"
#include "ui/look/Fonts.h"
#include "ui/look/PairCard.h"
#include "ui/look/TextLayout.h"
#include "ui/look/Theme.h"

using namespace tw;
using namespace tw::test;

namespace {

const Palette& light = Palette::light();
const Palette& dark = Palette::darkTheme();
constexpr int kWidth = 640;

// Progress, current file, warning and action are filled in for every look, even idle. That lets
// the tests show that the look decides which rows appear, and not merely whether a field is empty.
// Only the status text depends on the look.
PairCardData card(PairLook look) {
    PairCardData data;
    data.id = "p1";
    data.title = "Photos";
    data.local = "~/Pictures/Photos";
    data.phone = "Camera Roll";
    data.look = look;
    data.progress = 0.5;
    data.current = "IMG_0042.HEIC";
    data.warning = "12 files would be deleted on this computer.";
    data.action = "Allow";
    switch (look) {
        case PairLook::idle:
            data.status = "Waiting";
            break;
        case PairLook::synced:
            data.status = "Synced at 09:41";
            break;
        case PairLook::syncing:
            data.status = "Syncing 3 of 7";
            break;
        case PairLook::warning:
            data.status = "Deletions held";
            break;
    }
    return data;
}

// The card as a window shows it, with its buttons, on the page colour.
QImage rendered(const PairCardData& data, const Palette& pal, int width = kWidth) {
    // Declared before the page, so the theme outlives the widgets that take their colours from it.
    Theme theme(pal.dark ? Theme::Choice::dark : Theme::Choice::light);
    QWidget page;
    // Widgets outside a marked root get the light palette even under a dark theme, so without this
    // the dark cards would come out light.
    Theme::markThemed(&page);
    // The page paints its own ground, so pixels the card leaves uncovered, such as its corners,
    // show the grouped colour.
    page.setAutoFillBackground(true);
    QPalette colors = page.palette();
    colors.setColor(QPalette::Window, pal.grouped);
    page.setPalette(colors);
    // The page is the parent and deletes the card.
    PairCard* widget = new PairCard(data, &page);
    const int height = widget->heightForWidth(width);
    widget->setGeometry(0, 0, width, height);
    return renderWidget(page, QSize(width, height));
}

// Stacks the four looks in one image with 8 pixels after each card, the last included. The cards
// are rendered first because the sheet's height is the sum of theirs and must be known before
// painting starts.
QImage cardSheet(const Palette& pal) {
    const PairLook looks[] = {PairLook::idle, PairLook::synced, PairLook::syncing, PairLook::warning};
    std::vector<QImage> cards;
    int height = 0;
    for (PairLook look : looks) {
        PairCardData data = card(look);
        // Only the synced card shows a remote computer, so one sheet covers both kinds of device
        // icon.
        data.remoteComputer = look == PairLook::synced;
        cards.push_back(rendered(data, pal, 560));
        height += cards.back().height() + 8;
    }
    return renderPainting(QSize(560, height), pal.grouped, [&](QPainter& p) {
        int y = 0;
        for (const QImage& image : cards) {
            p.drawImage(0, y, image);
            y += image.height() + 8;
        }
    });
}

}  // namespace

TEST(PairCard, RowsAppearWithTheLook) {
    struct Case {
        PairCardData data;
        double height;
        bool progress, banner, action;
    };
    // With its text gone the warning look loses both the banner and the action, although the
    // action label is still set.
    PairCardData noWarningText = card(PairLook::warning);
    noWarningText.warning.clear();
    PairCardData noAction = card(PairLook::warning);
    noAction.action.clear();
    // A plain card is 80 high. An extra row adds a gap of 12 and its own height: 16 for progress,
    // 36 for a banner without a button and 52 for one with it, so the full warning card is 144.
    const Case cases[] = {
        {card(PairLook::idle), 80, false, false, false},
        {card(PairLook::synced), 80, false, false, false},
        {card(PairLook::syncing), 80 + 12 + 16, true, false, false},
        {noWarningText, 80, false, false, false},
        {noAction, 80 + 12 + 36, false, true, false},
        {card(PairLook::warning), 80 + 12 + 52, false, true, true},
    };
    for (const Case& c : cases) {
        const PairCardLayout at = pairCardLayout(c.data, kWidth);
        EXPECT_DOUBLE_EQ(at.height, c.height) << int(c.data.look);
        EXPECT_EQ(!at.progress.isEmpty(), c.progress) << int(c.data.look);
        EXPECT_EQ(!at.banner.isEmpty(), c.banner) << int(c.data.look);
        EXPECT_EQ(!at.action.isEmpty(), c.action) << int(c.data.look);
        // The icon depends on the look alone: a warning without text keeps it, and idle is the
        // only look without one.
        EXPECT_EQ(at.statusIcon.isEmpty(), c.data.look == PairLook::idle);
        // The More button stays centred in the first 80, at (80 - 32) / 2 = 24, however tall the
        // card gets. Its right edge is 16 from the card's.
        EXPECT_EQ(at.more, QRectF(kWidth - 48, 24, 32, 32));
    }
}

TEST(PairCard, LongWarningWrapsAndGrowsTheBanner) {
    PairCardData data = card(PairLook::warning);
    data.warning = QString("A name on the iPhone cannot be stored on this computer. ").repeated(6);
    const PairCardLayout at = pairCardLayout(data, kWidth);
    EXPECT_GT(at.warning.height(), 3 * 17);
    // Text, banner and card grow together: the banner is 16 higher than its text, and the card
    // ends 16 below the banner.
    EXPECT_DOUBLE_EQ(at.banner.height(), at.warning.height() + 16);
    EXPECT_DOUBLE_EQ(at.height, at.banner.bottom() + 16);
}

TEST(PairCard, DeviceSideGivesWayBeforeTheLocalPath) {
    PairCardData data = card(PairLook::synced);
    data.local = "~/Documents/Projects";
    // Sixty wide letters can't fit beside the local path. The path keeps its natural width and the
    // device side gets only what remains.
    data.phone = "Files/" + QString(60, 'P');
    const QFont font = TwFont::regular(14);
    const PairCardLayout at = pairCardLayout(data, kWidth);
    EXPECT_DOUBLE_EQ(at.local.width(), naturalTextWidth(data.local, font));
    EXPECT_GT(at.phone.width(), 0);
    EXPECT_LT(at.phone.width(), naturalTextWidth(data.phone, font));
    // The gap of 16 before the status icon must hold; 0.01 only absorbs floating point rounding.
    EXPECT_LE(at.phone.right(), at.statusIcon.left() - 16 + 0.01);

    // Now the local path is too long by itself. The device text drops to width 0 first, and only
    // then is the local path cut.
    data.local = "~/" + QString(200, 'L');
    const PairCardLayout tight = pairCardLayout(data, kWidth);
    EXPECT_EQ(tight.phone.width(), 0);
    EXPECT_LT(tight.local.width(), naturalTextWidth(data.local, font));
    // 72 of the column's width stays reserved on this line even when the device text has no width
    // left.
    EXPECT_NEAR(tight.local.width(), tight.title.width() - 72, 0.01);
}

TEST(PairCard, StatusAndMoreKeepTheirSizeWhenNarrow) {
    const PairCardData data = card(PairLook::synced);
    const double status = naturalTextWidth(data.status, TwFont::regular(14));
    for (int width : {640, 300, 200}) {
        const PairCardLayout at = pairCardLayout(data, width);
        EXPECT_DOUBLE_EQ(at.status.width(), status) << width;
        EXPECT_EQ(at.more.size(), QSizeF(32, 32)) << width;
        // Counted from the right edge: a margin of 16, the button's 32 and a gap of 16. The status
        // therefore ends at 576 in a card 640 wide and at 136 in one 200 wide.
        EXPECT_DOUBLE_EQ(at.status.right(), width - 16 - 32 - 16) << width;
        EXPECT_GE(at.title.width(), 0) << width;
    }
    // At 200 the status and the button leave no room for the title, whose width stops at 0 instead
    // of going negative.
    EXPECT_EQ(pairCardLayout(data, 200).title.width(), 0);
}

TEST(PairCard, ProgressLineShowsHalfAndShortensCurrentInTheMiddle) {
    PairCardData data = card(PairLook::syncing);
    data.current = "Holiday/" + QString(80, 'x') + "/IMG_0042.HEIC";
    const PairCardLayout at = pairCardLayout(data, kWidth);
    // The current file has a fixed column of 240 at the right, from 384 to 624. The bar takes the
    // rest, from 16 to 372, and is 356 wide.
    EXPECT_DOUBLE_EQ(at.current.width(), 240);
    EXPECT_DOUBLE_EQ(at.current.right(), kWidth - 16);
    EXPECT_DOUBLE_EQ(at.progress.left(), 16);
    EXPECT_DOUBLE_EQ(at.progress.right(), at.current.left() - 12);

    for (const Palette* pal : {&light, &dark}) {
        const QImage image = rendered(data, *pal);
        const QRect bar = at.progress.toAlignedRect();
        const QRect filled = colorBounds(image, pal->accent, 10, bar);
        // Progress is 0.5, so about 178 of the 356 pixels should be in the accent colour.
        EXPECT_NEAR(filled.width(), bar.width() / 2.0, 2);
        EXPECT_NEAR(filled.left(), bar.left(), 1);  // the capsule's rounded end
        // Both ends of the file name survive; the middle gives way.
        const QRect current = colorBounds(image, pal->secondary, 60, at.current.toAlignedRect());
        EXPECT_LE(current.right(), kWidth - 16);
        EXPECT_GE(current.left(), at.current.left() - 1);
    }
}

TEST(PairCard, EachLookPaintsItsColoursInBothPalettes) {
    for (const Palette* pal : {&light, &dark}) {
        for (PairLook look : {PairLook::idle, PairLook::synced, PairLook::syncing, PairLook::warning}) {
            const PairCardData data = card(look);
            const PairCardLayout at = pairCardLayout(data, kWidth);
            const QImage image = rendered(data, *pal);
            // The layout's height may be fractional while the image has whole pixels, so it is
            // rounded up. A wrong size ends the test here, since the samples below rely on these
            // coordinates.
            ASSERT_EQ(image.size(), QSize(kWidth, int(std::ceil(at.height))));
            // x 8 is inside the left margin of 16, where no content is drawn and the bare card
            // shows at any height.
            EXPECT_TRUE(colorNear(image.pixel(8, int(at.height / 2)), pal->card));
            EXPECT_TRUE(colorNear(image.pixel(kWidth / 2, 0), over(pal->border, pal->card), 6));
            // The outermost corner must show the page and not the card; the wide tolerance of 40
            // leaves room for a blended edge.
            EXPECT_TRUE(colorNear(image.pixel(0, 0), pal->grouped, 40));
            EXPECT_TRUE(colorNear(image.pixel(18, 40), pal->tile));  // folder tile, left of the icon
            const QRect status = at.status.toAlignedRect();
            const QRect icon = at.statusIcon.toAlignedRect();
            if (look == PairLook::warning) {
                // Thin antialiased strokes have few pixels close to the pure colour, so the
                // required counts are low.
                EXPECT_GT(countColor(image, pal->warning, 60, status), 10);
                EXPECT_GT(countColor(image, pal->warning, 60, icon), 3);
                EXPECT_TRUE(
                    colorNear(image.pixel(at.banner.left() + 4, int(at.banner.center().y())), pal->tile));
                EXPECT_TRUE(at.action.width() > 0);
                // Sampled 4 below the button's top edge, above the label, to see the fill: card
                // colour on the banner's tile colour.
                EXPECT_TRUE(
                    colorNear(image.pixel(int(at.action.center().x()), int(at.action.top()) + 4), pal->card));
            } else {
                EXPECT_GT(countColor(image, pal->secondary, 60, status), 10);
                // Searches the whole image, so no part of a card with another look may use the
                // warning colour.
                EXPECT_EQ(countColor(image, pal->warning, 60), 0);
                // Idle has no status icon, so its rectangle is empty and there is nothing to
                // count.
                if (look != PairLook::idle) {
                    EXPECT_GT(countColor(image, pal->accentText, 60, icon), 3);
                }
            }
        }
    }
}

TEST(PairCard, RemoteComputerShowsTheComputerOnBothEnds) {
    PairCardData data = card(PairLook::synced);
    data.remoteComputer = true;
    const PairCardLayout at = pairCardLayout(data, kWidth);
    const QImage image = rendered(data, light);
    const QImage local = image.copy(at.localIcon.toAlignedRect());
    // Both ends must match pixel for pixel when the other device is a computer. With the flag off
    // the device end has to differ, which shows that the comparison can tell the icons apart.
    EXPECT_EQ(image.copy(at.deviceIcon.toAlignedRect()), local);
    data.remoteComputer = false;
    EXPECT_NE(rendered(data, light).copy(at.deviceIcon.toAlignedRect()), local);
}

TEST(PairCard, PeerTextIsDrawnLiterallyAndButtonsRunTheirCallbacks) {
    PairCardData data = card(PairLook::warning);
    data.title = "Tom <b>x</b> & <img src=a>";
    data.action = "Fix &Jerry";
    const PairCardLayout at = pairCardLayout(data, kWidth);
    const QRect title = colorBounds(rendered(data, light), light.text, 60, at.title.toAlignedRect());
    // The title is as wide as its full source text, tags included, so none of it was taken as
    // markup.
    EXPECT_NEAR(title.width(), naturalTextWidth(data.title, TwFont::semiBold(16)), 4);

    PairCard widget(data);
    widget.resize(kWidth, widget.heightForWidth(kWidth));
    // The buttons are clicked a different number of times, so signals wired to the wrong button
    // would give wrong counts.
    int more = 0, action = 0;
    QObject::connect(&widget, &PairCard::moreClicked, [&] { ++more; });
    QObject::connect(&widget, &PairCard::actionClicked, [&] { ++action; });
    EXPECT_EQ(widget.actionButton()->label(), "Fix &Jerry");
    EXPECT_EQ(widget.moreButton()->accessibleName(), "More");
    EXPECT_EQ(widget.moreButton()->geometry(), at.more.toRect());
    widget.moreButton()->click();
    widget.actionButton()->click();
    widget.actionButton()->click();
    EXPECT_EQ(more, 1);
    EXPECT_EQ(action, 2);

    widget.setCard(card(PairLook::synced));
    // isHidden tells whether the button itself was hidden. isVisible would be false in any case,
    // because the card is never shown.
    EXPECT_TRUE(widget.actionButton()->isHidden());
}

// Each palette has a single golden with all four looks, so a change to one look alters the whole
// sheet's image.
TEST(PairCardGolden, FourLooksInBothPalettes) {
    EXPECT_TRUE(matchesGolden(cardSheet(light), "pair-cards-light"));
    EXPECT_TRUE(matchesGolden(cardSheet(dark), "pair-cards-dark"));
}

/*
 * Checks the update card twice over: alone on a themed page, where geometry, colours and signals
 * can be measured, and inside a sidebar, where it follows the model's update state and its buttons
 * act through an attached driver. The Shown helper lays out and renders a card as it is
 * constructed, so tests compare widget rectangles and image pixels in one coordinate system. The
 * sidebar tests set a state on the model, settle the event queue and fetch the card again, because
 * a state change can remove it. Text layout is recomputed with the card's own style and width to
 * tell what should be cut.
 */
#include "ui/windows/UpdateCard.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QSettings>
#include <QTest>
#include <QUrl>

#include "Golden.h"
#include "ImageProbe.h"
#include "WindowsFixture.h"
#include "ui/look/Buttons.h"
#include "ui/look/TextLayout.h"
#include "ui/look/Theme.h"
#include "ui/look/TwText.h"
#include "ui/windows/DialogPresenter.h"
#include "ui/windows/Sidebar.h"
#include "updates/UpdateDriver.h"
#include "updates/UpdateText.h"

namespace tw::test {
namespace {

// Equals the width the card gets inside the sidebar, which CardFollowsTheModelAndReachesTheDriver
// asserts, so measurements on the bare page hold there too.
constexpr int cardWidth = Sidebar::width - 32;

// Notes come from the feed: markup and entities must show as typed, and they run long.
QString peerNotes() {
    // Eight numbered repeats are far more than two lines can hold, so these notes force
    // truncation.
    QString notes;
    for (int i = 0; i < 8; ++i)
        notes += QStringLiteral("<b>Fixed</b> & sync &amp; <img src=x> crash %1. ").arg(i);
    return notes;
}

// Records the addresses the card asks the desktop to open.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // The handler is found by its name, "open", through the meta-object system. That is why the
    // class needs Q_OBJECT and a slot, and why the generated moc file is included at the end.
    UrlCatcher() { QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open"); }
    // The registration is process-wide, so it is taken back before later tests run.
    ~UrlCatcher() override { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); }
    std::vector<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened.push_back(url); }
};

// The card on a themed page of the sidebar's colour, laid out at the sidebar's inner width.
struct Shown {
    // Everything happens here, the rendering included: the image shows the card as first laid out,
    // and later clicks do not change it. The connections capture this, so the object has to stay
    // where it was built.
    Shown(UpdateCardState state, const Palette& pal = Palette::light())
        : theme(pal.dark ? Theme::Choice::dark : Theme::Choice::light), pal(pal) {
        Theme::markThemed(&page);
        // The page owns the card and deletes it, so the plain pointer is valid for as long as the
        // page lives.
        card = new UpdateCard(std::move(state), &page);
        QObject::connect(card, &UpdateCard::updateClicked, [this] { calls.push_back("update"); });
        QObject::connect(card, &UpdateCard::laterClicked, [this] { calls.push_back("later"); });
        // heightForWidth() returns -1 for a widget whose height does not depend on its width; the
        // size hint stands in then.
        const int height =
            card->heightForWidth(cardWidth) > 0 ? card->heightForWidth(cardWidth) : card->sizeHint().height();
        // At the page's origin, card coordinates are also image coordinates, so a rectangle from
        // inCard() can be used on the image directly.
        card->setGeometry(0, 0, cardWidth, height);
        page.resize(cardWidth, height);
        image = renderWidget(page, page.size());
    }
    QRect inCard(const QWidget* part) const { return QRect(part->mapTo(card, QPoint(0, 0)), part->size()); }

    // Declared ahead of the page, so it exists before the widgets are made and is destroyed after
    // them.
    Theme theme;
    const Palette& pal;
    QWidget page;
    UpdateCard* card;
    QImage image;
    std::vector<std::string> calls;
};

TEST(UpdateCard, OfferInBothPalettesDrawsPeerNotesAsTypedOnTwoLines) {
    for (const Palette* pal : {&Palette::light(), &Palette::darkTheme()}) {
        SCOPED_TRACE(pal->dark ? "dark" : "light");
        Shown shown(UpdateCardState::available(QStringLiteral("2.0"), peerNotes()), *pal);
        UpdateCard& card = *shown.card;
        EXPECT_EQ(card.titleText()->text(), QStringLiteral("Twinshelf 2.0 is available"));
        ASSERT_NE(card.notesText(), nullptr);
        EXPECT_EQ(card.notesText()->text(), peerNotes()) << "never markup, never an entity decoded";

        // A copy, so the line limit can be lifted further down without touching the widget.
        TextStyle style = card.notesText()->style(*pal);
        const int width = card.notesText()->width();
        // Repeats the layout independently of the widget, with the same text, style and width, to
        // prove that these notes really are cut at two lines.
        const TextBlock block = layoutText(peerNotes(), style, width);
        EXPECT_EQ(block.lines.size(), 2u);
        EXPECT_TRUE(block.truncated);
        // Zero removes the limit, so textHeight() below measures the full notes for comparison.
        style.maxLines = 0;
        EXPECT_LT(card.notesText()->height(), textHeight(peerNotes(), style, width)) << "cut after two lines";
        // Widget heights are whole pixels while the block's height may be fractional, hence the
        // rounding down.
        EXPECT_GE(card.notesText()->height(), qFloor(block.height())) << "not squeezed";

        EXPECT_EQ(card.whatsNewButton()->text(), QStringLiteral("What\u2019s new"));
        EXPECT_EQ(card.whatsNewButton()->height(), 20);
        EXPECT_EQ(card.updateButton()->label(), QStringLiteral("Update"));
        EXPECT_EQ(card.updateButton()->look().kind, ButtonKind::primary);
        EXPECT_EQ(card.laterButton()->label(), QStringLiteral("Later"));
        EXPECT_EQ(card.laterButton()->look().kind, ButtonKind::secondary);
        const QRect update = shown.inCard(card.updateButton()), later = shown.inCard(card.laterButton());
        // One pixel of slack, because the width left after margins and gap may be odd and then
        // cannot be halved evenly.
        EXPECT_NEAR(update.width(), later.width(), 1) << "the two share the width";
        EXPECT_EQ(update.left(), 13);
        // QRect::right() is the last column inside the rectangle, left + width - 1. A right edge
        // at cardWidth - 14 therefore leaves 13 free columns, the same as on the left.
        EXPECT_EQ(later.right(), cardWidth - 14);
        // The 1 is subtracted for the same reason: if update ended at column 99 and later began at
        // 108, the 8 columns 100 to 107 would lie between.
        EXPECT_EQ(later.left() - update.right() - 1, 8);
        EXPECT_EQ(card.height() - 1 - later.bottom(), 13);

        // Card fill inside, a one-point border at the edge, the page showing at the rounded corner.
        EXPECT_TRUE(colorNear(shown.image.pixelColor(6, card.height() / 2), pal->card));
        // The expected colour is the border blended over the card fill, with a wide tolerance for
        // how the edge is drawn.
        EXPECT_TRUE(colorNear(shown.image.pixelColor(cardWidth / 2, 0), over(pal->border, pal->card), 24));
        EXPECT_FALSE(colorNear(shown.image.pixelColor(0, 0), pal->card, 3));
        // The text widget could hold the right string and still paint nothing, so this looks for
        // pixels in its area that differ from the fill.
        EXPECT_FALSE(inkBounds(shown.image, pal->card, 40, shown.inCard(card.notesText())).isEmpty());
    }
}

TEST(UpdateCard, ButtonsSignalTheirClicksAndWhatsNewOpensTheDownloadPage) {
    // Installed before any click, so the https address goes to the recorder and no browser is
    // started.
    UrlCatcher browser;
    Shown shown(UpdateCardState::available(QStringLiteral("2.0"), QStringLiteral("Faster")));
    shown.card->updateButton()->click();
    shown.card->laterButton()->click();
    EXPECT_EQ(shown.calls, (std::vector<std::string>{"update", "later"}));
    shown.card->whatsNewButton()->click();
    ASSERT_EQ(browser.opened.size(), 1u);
    EXPECT_EQ(browser.opened.front(), QUrl(QString::fromLatin1(kWhatsNewUrl)));
    EXPECT_EQ(shown.calls.size(), 2u) << "the page is all it does";

    EXPECT_TRUE(shown.card->whatsNewButton()->focusPolicy() & Qt::TabFocus) << "Tab reaches the link too";
    // The keyboard has to take the same path as the mouse, which brings the count of opened
    // addresses to two.
    QTest::keyClick(shown.card->whatsNewButton(), Qt::Key_Space);
    EXPECT_EQ(browser.opened.size(), 2u);
}

TEST(UpdateCard, EmptyNotesLeaveNoNotesLine) {
    Shown bare(UpdateCardState::available(QStringLiteral("2.0"), {}));
    Shown noted(UpdateCardState::available(QStringLiteral("2.0"), QStringLiteral("Faster")));
    EXPECT_EQ(bare.card->notesText(), nullptr);
    ASSERT_NE(bare.card->whatsNewButton(), nullptr);
    EXPECT_TRUE(bare.card->laterButton()->isVisibleTo(bare.card));
    // Leaving out the notes must also drop the gap of 8 that goes with them, or the card would
    // show an empty band.
    EXPECT_EQ(noted.card->height() - bare.card->height(), noted.card->notesText()->height() + 8);
}

TEST(UpdateCard, LongVersionShrinksThenTruncatesOnOneLine) {
    // 51 characters without a space: there is no word break to wrap at, so the title can only
    // shrink and then be cut.
    const QString version = QStringLiteral("2.0.0-beta.") + QString(40, QLatin1Char('9'));
    Shown shown(UpdateCardState::available(version, {}));
    TwText* title = shown.card->titleText();
    EXPECT_LE(shown.card->minimumSizeHint().width(), cardWidth) << "the title never widens the card";
    EXPECT_LE(shown.inCard(title).right(), cardWidth - 14);
    const TextBlock block = layoutText(title->text(), title->style(shown.pal), title->width());
    EXPECT_EQ(block.lines.size(), 1u);
    // Shrinking stops near 85 percent. The text still does not fit at that scale, so truncation
    // has to follow.
    EXPECT_NEAR(block.scale, 0.85, 0.01);
    EXPECT_TRUE(block.truncated);

    // The counterpart: a title that fits must keep its full size, so shrinking is not applied to
    // everything.
    Shown fits(UpdateCardState::available(QStringLiteral("2.0"), {}));
    const TwText* shortTitle = fits.card->titleText();
    EXPECT_DOUBLE_EQ(layoutText(shortTitle->text(), shortTitle->style(fits.pal), shortTitle->width()).scale,
                     1);
}

TEST(UpdateCard, FailedOffersOnlyTryAgain) {
    for (const Palette* pal : {&Palette::light(), &Palette::darkTheme()}) {
        Shown shown(UpdateCardState::failed(), *pal);
        UpdateCard& card = *shown.card;
        EXPECT_EQ(card.titleText()->text(), QStringLiteral("Couldn\u2019t download the update"));
        EXPECT_EQ(card.hintText()->text(), QStringLiteral("Check your internet connection."));
        EXPECT_EQ(card.hintText()->height(), 20);
        // The unused parts are not created at all, so code that handles a card must expect null
        // from these getters.
        EXPECT_EQ(card.whatsNewButton(), nullptr);
        EXPECT_EQ(card.laterButton(), nullptr);
        EXPECT_EQ(card.notesText(), nullptr);
        EXPECT_EQ(card.updateButton()->label(), QStringLiteral("Try again"));
        EXPECT_EQ(card.updateButton()->look().kind, ButtonKind::secondary);
        EXPECT_FALSE(card.updateButton()->look().wide);
        EXPECT_LT(card.updateButton()->width(), cardWidth / 2) << "not stretched";
        card.updateButton()->click();
        // "Try again" sends the same signal as "Update"; a receiver tells the two apart by the
        // state, not by the signal.
        EXPECT_EQ(shown.calls, std::vector<std::string>{"update"});
        EXPECT_TRUE(colorNear(shown.image.pixelColor(6, card.height() / 2), pal->card));
    }
}

class SidebarCardTest : public WindowsFixture {
protected:
    std::unique_ptr<Sidebar> shown() {
        // Empty device actions are enough, since these tests open no row menu.
        auto sidebar = std::make_unique<Sidebar>(*model, DeviceActions{});
        Theme::markThemed(sidebar.get());
        sidebar->resize(Sidebar::width, 700);
        sidebar->show();
        settle();
        return sidebar;
    }
    // A driver on the model, as the application makes one over the user's own data folder.
    std::unique_ptr<UpdateDriver> attachDriver() {
        // Ownership goes to the caller, while the model receives a bare pointer through
        // setUpdates(). Whoever keeps using the model must detach the driver before it is
        // destroyed. The two hooks capture the model as a bare pointer too, so the driver must not
        // call them once the model is gone.
        auto driver =
            std::make_unique<UpdateDriver>(std::make_unique<DialogPresenter>(),
                                           LaterToday(settings, [] { return QDateTime::currentDateTime(); }));
        AppModel* target = model.get();
        driver->model.update = [target] { return target->update(); };
        driver->model.setUpdate = [target](std::optional<UpdateCardState> state) {
            target->setUpdate(state);
        };
        model->setUpdates(driver.get());
        return driver;
    }

    Theme theme{Theme::Choice::light};
    // Stored in the test's temporary folder, so a "later" choice never touches the user's
    // settings. The base class owns that folder and outlives this member.
    QSettings settings{QString::fromStdString((dir / "prefs.ini").string()), QSettings::IniFormat};
};

TEST_F(SidebarCardTest, CardFollowsTheModelAndReachesTheDriver) {
    const auto sidebar = shown();
    EXPECT_EQ(sidebar->updateCard(), nullptr);
    model->setUpdate(UpdateCardState::available(QStringLiteral("2.1"), QStringLiteral("Faster")));
    settle();
    UpdateCard* card = sidebar->updateCard();
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(card->isVisibleTo(sidebar.get()));
    EXPECT_EQ(card->parentWidget(), sidebar->updateSlot());
    EXPECT_EQ(card->width(), Sidebar::width - 32);

    card->laterButton()->click();
    settle();
    EXPECT_EQ(sidebar->updateCard(), card) << "without a driver the buttons do nothing";

    // Attached after the card was built, so the click has to reach the driver that is present now,
    // not one looked up at construction.
    const auto driver = attachDriver();
    card->laterButton()->click();
    settle();
    EXPECT_EQ(sidebar->updateCard(), nullptr);
    EXPECT_FALSE(sidebar->updateSlot()->isVisibleTo(sidebar.get()));

    model->setUpdate(UpdateCardState::failed());
    settle();
    ASSERT_NE(sidebar->updateCard(), nullptr);
    // Fetched anew: the earlier pointer belongs to the card that "Later" removed.
    sidebar->updateCard()->updateButton()->click();
    settle();
    EXPECT_EQ(model->update(), std::nullopt) << "Try again clears the card and starts over";
    // Shows that the click got through to the driver and did not merely clear the card.
    EXPECT_TRUE(driver->installAtOnce());
    // Detaches the driver while it is still alive; it is a local of this test and would otherwise
    // leave the model with a dangling pointer.
    model->setUpdates(nullptr);
}

// In the sidebar the card has the height its wrapped notes need: nothing in it is squeezed.
TEST_F(SidebarCardTest, CardKeepsItsNaturalHeightInTheSidebar) {
    const auto sidebar = shown();
    // The state goes from available straight to failed with no clearing between, so the slot must
    // also give up the taller height it had for the notes.
    for (const UpdateCardState& state :
         {UpdateCardState::available(QStringLiteral("2.1"), peerNotes()), UpdateCardState::failed()}) {
        model->setUpdate(state);
        settle();
        UpdateCard* card = sidebar->updateCard();
        ASSERT_NE(card, nullptr);
        const int natural =
            card->hasHeightForWidth() ? card->heightForWidth(card->width()) : card->sizeHint().height();
        EXPECT_EQ(card->height(), natural);
        EXPECT_EQ(card->updateButton()->height(), 36);
        // The failed card has neither this button nor notes, hence the two guards.
        if (card->laterButton()) {
            EXPECT_EQ(card->laterButton()->height(), 36);
        }
        if (TwText* notes = card->notesText()) {
            const int twoLines = notes->heightForWidth(notes->width());
            EXPECT_EQ(notes->height(), twoLines);
            EXPECT_GT(twoLines, 2 * 17) << "two lines";
        }
    }
}

TEST_F(SidebarCardTest, UpdateCardGoldensInBothPalettes) {
    const QString notes = QStringLiteral(
        "Syncing is quicker for big folders, and a typing glitch in the folder field is gone. Enjoy!");
    for (const Theme::Choice choice : {Theme::Choice::light, Theme::Choice::dark}) {
        // Created before the sidebar in each round, so the sidebar is built under this palette and
        // is destroyed before it.
        Theme palette(choice);
        const QString suffix =
            choice == Theme::Choice::dark ? QStringLiteral("-dark") : QStringLiteral("-light");
        const auto sidebar = shown();
        for (const auto& [state, name] :
             {std::pair{UpdateCardState::available(QStringLiteral("2.1"), notes),
                        QStringLiteral("update-card-available")},
              std::pair{UpdateCardState::failed(), QStringLiteral("update-card-failed")}}) {
            model->setUpdate(state);
            settle();
            const UpdateCard* card = sidebar->updateCard();
            ASSERT_NE(card, nullptr);
            // With the sidebar around it, so that its corners show on the sidebar's colour.
            const QRect area(card->mapTo(sidebar.get(), QPoint(0, 0)), card->size());
            // Grabs 4 pixels more on each side, so the image is 8 wider and 8 taller than the
            // card.
            const QImage image = sidebar->grab(area.adjusted(-4, -4, 4, 4)).toImage();
            // The two states and two palettes give four images, for example
            // "update-card-failed-dark".
            EXPECT_TRUE(matchesGolden(image, name + suffix));
        }
        // The model outlives the loop round, so without this the dark sidebar would start out with
        // the failed card.
        model->setUpdate(std::nullopt);
    }
}

TEST_F(SidebarCardTest, VersionLineIsTheApplicationVersion) {
    QCoreApplication::setApplicationVersion(QStringLiteral("3.4.5"));
    const auto sidebar = shown();
    EXPECT_EQ(sidebar->versionLine()->text(), QStringLiteral("Twinshelf 3.4.5 Beta"));
    // The version is global to the process; left in place it would reach tests that run later. The
    // expectation above does not end the test on failure, so this line still runs.
    QCoreApplication::setApplicationVersion({});
}

}  // namespace
}  // namespace tw::test

#include "UpdateCardTest.moc"

using namespace tw;

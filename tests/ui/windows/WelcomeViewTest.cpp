/*
 * Tests the welcome page shown when no device is linked and the switch between it and the device
 * panel. The first two tests build a WelcomeView directly and check its buttons and text layout;
 * the last one builds the surrounding MainContent and changes the store to make it swap views.
 */
#include "ui/windows/WelcomeView.h"

#include "app/MainContent.h"
#include "ui/windows/DevicePanel.h"

#include "WindowsFixture.h"
#include "ui/look/Buttons.h"
#include "ui/look/Theme.h"
#include "ui/look/TwText.h"

using namespace tw;

namespace tw::test {
namespace {

using WelcomeViewTest = WindowsFixture;

TEST_F(WelcomeViewTest, ButtonsOpenTheLinkingSheets) {
    WelcomeView view(*model);
    EXPECT_EQ(view.addPhoneButton()->label(), QStringLiteral("Add iPhone"));
    EXPECT_EQ(view.addComputerButton()->look().kind, ButtonKind::secondary);
    view.addPhoneButton()->click();
    EXPECT_EQ(model->sheet(), AppModel::Sheet::addPhone);
    view.addComputerButton()->click();
    EXPECT_EQ(model->sheet(), AppModel::Sheet::addComputer);
}

TEST_F(WelcomeViewTest, ExplanationWrapsWithinItsWidthAndShowsEveryLine) {
    Theme theme(Theme::Choice::light);
    WelcomeView view(*model);
    Theme::markThemed(&view);
    view.resize(880, 760);
    view.show();
    // Found by object name, so renaming the widget in the view breaks this test.
    auto* explanation = view.findChild<TwText*>(QStringLiteral("explanation"));
    ASSERT_NE(explanation, nullptr);
    // The view is 880 wide, so this proves a limit of the text's own and not one forced by the
    // window.
    EXPECT_LE(explanation->width(), 520);
    EXPECT_GE(explanation->height(), explanation->heightForWidth(explanation->width()));
    EXPECT_GT(explanation->height(), 30) << "two lines of 14 with spacing 3";
}

}  // namespace
}  // namespace tw::test

namespace tw::test {
namespace {

using MainContentSwitchTest = WindowsFixture;

TEST_F(MainContentSwitchTest, WelcomeUntilTheFirstDeviceAndBackAfterTheLast) {
    MainContent content(*model);
    content.resize(1200, 840);
    content.show();
    // The pointer argument serves only to deduce the view type, which is why null is passed. A
    // view counts as shown when it exists, is visible and fills the slot exactly.
    const auto shows = [&content]<typename View>(View*) {
        const View* view = content.findChild<View*>();
        return view && view->isVisible() && view->geometry() == content.panelSlot()->rect();
    };
    EXPECT_TRUE(shows(static_cast<WelcomeView*>(nullptr)));
    link(device("p1", "Phone"));
    // The old view may go only after queued events have run, so its disappearance is waited for
    // before the new view is checked.
    EXPECT_TRUE(eventuallyOnGui([&] { return content.findChild<WelcomeView*>() == nullptr; }));
    EXPECT_TRUE(shows(static_cast<DevicePanel*>(nullptr)));
    EXPECT_EQ(content.panelSlot()->geometry(),
              content.cardRect().adjusted(MainContent::panelPadding, MainContent::panelPadding,
                                          -MainContent::panelPadding, -MainContent::panelPadding));
    // Changes the store alone; the model notices at the reload that follows.
    model->store().removePhone("p1");
    model->reload();
    EXPECT_TRUE(eventuallyOnGui([&] { return content.findChild<DevicePanel*>() == nullptr; }));
    EXPECT_TRUE(shows(static_cast<WelcomeView*>(nullptr)));
}

}  // namespace
}  // namespace tw::test

#include "ui/windows/WelcomeView.h"

#include "WindowsFixture.h"
#include "ui/look/Buttons.h"
#include "ui/look/Theme.h"
#include "ui/look/TwText.h"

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
    auto* explanation = view.findChild<TwText*>(QStringLiteral("explanation"));
    ASSERT_NE(explanation, nullptr);
    EXPECT_LE(explanation->width(), 520);
    EXPECT_GE(explanation->height(), explanation->heightForWidth(explanation->width()));
    EXPECT_GT(explanation->height(), 30) << "two lines of 14 with spacing 3";
}

}  // namespace
}  // namespace tw::test

/*
 * Checks the hook that sets the update card, first the parsing of its argument alone, then the
 * whole way from a command file through the delegate to the widget in the window. The second test
 * sends a command, waits until the log confirms it and only then looks at the card.
 */
#include <gtest/gtest.h>

#include <QFile>

#include <fstream>

#include "QtWaiting.h"
#include "app/AppDelegate.h"
#include "app/MainWindow.h"
#include "app/TestHookNames.h"
#include "app/TestHooks.h"
#include "model/AppModel.h"
#include "support/TempDir.h"
#include "ui/look/TwText.h"
#include "ui/windows/UpdateCard.h"

namespace tw {
namespace {

TEST(UpdateHooks, SubCommandsAndPayloads) {
    // The first bar separates version from notes and later bars stay in the notes, so
    // "2.0|Fixes|More" gives the notes "Fixes|More". Quotes around the payload are dropped while
    // spaces inside it are kept, a bare "available" falls back to 0.1.1, and the sub-command is
    // case-sensitive.
    const std::pair<const char*, std::optional<UpdateCardState>> cases[] = {
        {"available", UpdateCardState::available("0.1.1", "")},
        {"available 2.0", UpdateCardState::available("2.0", "")},
        {"available 2.0|Fixes|More", UpdateCardState::available("2.0", "Fixes|More")},
        {"available \"2.0|Two  spaces & <b>\"", UpdateCardState::available("2.0", "Two  spaces & <b>")},
        {"available 2.0|", UpdateCardState::available("2.0", "")},
        {"failed", UpdateCardState::failed()},
        {"  failed  ", UpdateCardState::failed()},
        {"", std::nullopt},
        {"none", std::nullopt},
        {"Available 2.0", std::nullopt},
    };
    for (const auto& [argument, card] : cases)
        EXPECT_EQ(TestHooks::updateCard(QString::fromUtf8(argument)), card) << argument;
}

// The running application's own delegate and hooks, driven through the command file.
TEST(UpdateHooks, CardComesAndGoesThroughTheCommandFile) {
    test::TempDir dir;
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    LaunchOptions options;
    options.data = (dir / "data").string();
    options.testDir = (dir / "hooks").string();
    auto delegate = std::make_unique<AppDelegate>(options, LaunchChoices::of(options), dir / "data", -1);
    delegate->finishLaunching();
    EXPECT_EQ(delegate->model().updates(), nullptr) << "no updater over a data folder of its own";

    // The line is written under another name and renamed into place, so the application can't pick
    // up a half-written command. The log is searched from its start, so a command sent twice could
    // be confirmed by its first entry; the three sent here differ, and the closing newline keeps
    // "ok update" from matching "ok update failed".
    const auto run = [&](const std::string& line) {
        std::ofstream(dir / "hooks" / "cmd.tmp") << line << "\n";
        std::filesystem::rename(dir / "hooks" / "cmd.tmp", dir / "hooks" / hooknames::commandFile);
        return eventuallyOnGui([&] {
            QFile log(QString::fromStdString((dir / "hooks" / hooknames::logFile).string()));
            return log.open(QIODevice::ReadOnly) &&
                   log.readAll().contains(QByteArray::fromStdString("ok " + line + "\n"));
        });
    };
    // Searches the window at every call, because the card may be gone after a command.
    const auto card = [&] { return delegate->window()->findChild<UpdateCard*>(); };

    ASSERT_TRUE(run("update available 2.0|Fixes <b>sync</b> & more"));
    ASSERT_NE(card(), nullptr);
    EXPECT_TRUE(card()->isVisible());
    EXPECT_EQ(card()->titleText()->text(), QStringLiteral("Twinshelf 2.0 is available"));
    EXPECT_EQ(card()->notesText()->text(), QStringLiteral("Fixes <b>sync</b> & more"));

    ASSERT_TRUE(run("update failed"));
    ASSERT_NE(card(), nullptr);
    EXPECT_EQ(card()->state(), UpdateCardState::failed());

    ASSERT_TRUE(run("update"));
    EXPECT_EQ(card(), nullptr);
    EXPECT_EQ(delegate->model().update(), std::nullopt);

    // The window goes first, while the delegate and its model still exist.
    delete delegate->window();
    delegate.reset();
    ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace tw

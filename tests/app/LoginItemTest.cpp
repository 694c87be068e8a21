#include "app/LoginItem.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/TempDir.h"

namespace tw {
namespace {

TEST(LoginItem, EntryCarriesTheLoginLaunchArgument) {
    EXPECT_NE(LoginItem::entryText("/opt/tw/twinshelf").find("\nExec=\"/opt/tw/twinshelf\" --login-launch\n"),
              std::string::npos);
    // Quotes, dollars and percents in the path survive the desktop-entry unescaping.
    EXPECT_NE(
        LoginItem::entryText("/a b/\"q\"$x%").find("Exec=\"/a b/\\\\\"q\\\\\"\\\\$x%%\" --login-launch"),
        std::string::npos);
}

TEST(LoginItem, RegisterAndRemoveInTheAutostartFolder) {
    test::TempDir dir;
    ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    EXPECT_EQ(LoginItem::entryPath(), dir / "autostart/twinshelf.desktop");
    EXPECT_FALSE(LoginItem::enabled());
    std::string error;
    ASSERT_TRUE(LoginItem::setRegistered(true, error)) << error;
    EXPECT_TRUE(LoginItem::enabled());
    test::writeFile(LoginItem::entryPath(), test::readFile(LoginItem::entryPath()) + "Hidden=true\n");
    EXPECT_FALSE(LoginItem::enabled()) << "turned off by the desktop's own settings";
    ASSERT_TRUE(LoginItem::setRegistered(false, error)) << error;
    EXPECT_FALSE(std::filesystem::exists(LoginItem::entryPath()));
    EXPECT_TRUE(LoginItem::setRegistered(false, error)) << "removing twice is fine";
    ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace tw

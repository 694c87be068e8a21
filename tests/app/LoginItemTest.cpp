/*
 * Checks the desktop entry that starts the program at login: its text, its icon line and its life
 * as a file in the autostart folder. The text is also run through desktop-file-validate, so that
 * program has to be installed. The last test points XDG_CONFIG_HOME at a temporary folder so that
 * the user's real autostart entry is not touched.
 */
#include "model/LoginItem.h"

#include <gtest/gtest.h>

#include <cstdio>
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

// desktop-file-validate's complaints about an entry; empty when it is valid.
std::string validationErrors(const std::filesystem::path& entry) {
    // Complaints may go to either output stream; joining them lets the pipe catch both. The quotes
    // keep a path with spaces in one piece.
    const std::string command = "desktop-file-validate '" + entry.string() + "' 2>&1";
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
        // A failure without any output gets a text of its own, since an empty result means valid.
        if (::pclose(pipe) != 0 && output.empty()) output = "desktop-file-validate failed";
    } else {
        output = "desktop-file-validate could not run";
    }
    return output;
}

TEST(LoginItem, EntryShowsTheIconInstalledBesideTheProgramElseTheThemesIcon) {
    test::TempDir dir;
    const auto prefix = dir / "my apps";
    const auto icon = prefix / "share/icons/hicolor/256x256/apps/twinshelf.png";
    // Three letters are enough as content, because the entry depends on the icon being there at
    // the place derived from the program's path: bin/twinshelf leads to share/icons beside bin.
    test::writeFile(icon, "png");
    const struct {
        std::filesystem::path program;
        std::string iconLine;
    } cases[] = {
        {prefix / "bin/twinshelf", "\nIcon=" + icon.string() + "\n"},
        {dir / "elsewhere/bin/twinshelf", "\nIcon=twinshelf\n"},
    };
    for (const auto& c : cases) {
        const std::string text = LoginItem::entryText(c.program.string());
        EXPECT_NE(text.find(c.iconLine), std::string::npos) << text;
        test::writeFile(dir / "twinshelf.desktop", text);
        EXPECT_EQ(validationErrors(dir / "twinshelf.desktop"), "") << text;
    }
}

TEST(LoginItem, RegisterAndRemoveInTheAutostartFolder) {
    test::TempDir dir;
    ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    EXPECT_EQ(LoginItem::entryPath(), dir / "autostart/twinshelf.desktop");
    EXPECT_FALSE(LoginItem::enabled());
    std::string error;
    ASSERT_TRUE(LoginItem::setRegistered(true, error)) << error;
    EXPECT_TRUE(LoginItem::enabled());
    // The file stays in place and only gains a line, so enabled() has to look at the content and
    // not just at the file's existence.
    test::writeFile(LoginItem::entryPath(), test::readFile(LoginItem::entryPath()) + "Hidden=true\n");
    EXPECT_FALSE(LoginItem::enabled()) << "turned off by the desktop's own settings";
    // Removal works on a hidden entry too and deletes the file instead of editing it.
    ASSERT_TRUE(LoginItem::setRegistered(false, error)) << error;
    EXPECT_FALSE(std::filesystem::exists(LoginItem::entryPath()));
    EXPECT_TRUE(LoginItem::setRegistered(false, error)) << "removing twice is fine";
    ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace tw

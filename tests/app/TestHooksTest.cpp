/*
 * Checks the parts of the test hooks that work without a running application: splitting a command
 * file into lines, turning an argument into a card's id, and opening the hooks folder and its
 * command file. openTestFolder() returns a descriptor, and readCommandFile() looks for "cmd"
 * through it, so the folder is opened first and closed by the caller.
 */
#include "app/TestHooks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/TempDir.h"

namespace tw {
namespace {

TEST(TestHooks, CommandLinesAreTrimmedAndBlanksDropped) {
    const QString text =
        QString::fromUtf8(" show \n\n\t\n  hide\r\nselect  1\r\vsnap a b\u2028state\u0085\f");
    EXPECT_EQ(TestHooks::commandLines(text), (QStringList{"show", "hide", "select  1", "snap a b", "state"}))
        << "inner spaces stay; every kind of line break splits";
    EXPECT_TRUE(TestHooks::commandLines(QStringLiteral(" \n\t\n")).isEmpty());
}

// The argument has to be a whole number within the list, here 0 or 1. A sign is accepted, so "+1"
// and "-0" work, while spaces, trailing letters and numbers too large to hold give no card.
TEST(TestHooks, CardIndexes) {
    std::vector<PairCardData> cards(2);
    cards[0].id = "first";
    cards[1].id = "second";
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"0", "first"},
        {"1", "second"},
        {"+1", "second"},
        {"-0", "first"},
        {"2", std::nullopt},
        {"-1", std::nullopt},
        {"", std::nullopt},
        {" 1", std::nullopt},
        {"1x", std::nullopt},
        {"one", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const auto& [argument, id] : cases) EXPECT_EQ(TestHooks::pairId(argument, cards), id) << argument;
}

TEST(TestHooks, TestFolderIsPrivateAndOurs) {
    test::TempDir dir;
    // The folder does not exist yet: opening it also creates it, open to its owner alone.
    const int fresh = TestHooks::openTestFolder((dir / "hooks").string());
    ASSERT_GE(fresh, 0);
    ::close(fresh);
    struct stat info {};
    ASSERT_EQ(::stat((dir / "hooks").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    std::filesystem::create_directory_symlink(dir / "hooks", dir / "link");
    EXPECT_EQ(TestHooks::openTestFolder((dir / "link").string()), -1) << "a link is not followed";

    // The skip ends the test here for ordinary users, after the checks above have run.
    if (::geteuid() != 0) GTEST_SKIP() << "handing a folder to another user needs root";
    std::filesystem::create_directory(dir / "theirs");
    ASSERT_EQ(::chown((dir / "theirs").c_str(), 12345, 12345), 0);
    EXPECT_EQ(TestHooks::openTestFolder((dir / "theirs").string()), -1);
}

TEST(TestHooks, OnlyAPlainCommandFileIsRead) {
    test::TempDir dir;
    const auto hooks = dir / "hooks";
    const int folder = TestHooks::openTestFolder(hooks.string());
    ASSERT_GE(folder, 0);
    EXPECT_EQ(TestHooks::readCommandFile(folder), std::nullopt) << "none yet";

    test::writeFile(dir / "elsewhere", "quit\n");
    std::filesystem::create_symlink(dir / "elsewhere", hooks / "cmd");
    EXPECT_EQ(TestHooks::readCommandFile(folder), std::nullopt) << "a link is not followed";
    EXPECT_TRUE(std::filesystem::is_symlink(hooks / "cmd")) << "and stays where it is";
    // Each stage clears the name "cmd" for the next one, while the folder's descriptor stays the
    // same.
    std::filesystem::remove(hooks / "cmd");

    // A plain read-only open succeeds on a folder as well, so the kind of file has to be checked
    // too.
    std::filesystem::create_directory(hooks / "cmd");
    EXPECT_EQ(TestHooks::readCommandFile(folder), std::nullopt) << "a folder is no command file";
    std::filesystem::remove(hooks / "cmd");

    test::writeFile(hooks / "cmd", "show\n");
    EXPECT_EQ(TestHooks::readCommandFile(folder), "show\n");
    ::close(folder);
}

}  // namespace
}  // namespace tw

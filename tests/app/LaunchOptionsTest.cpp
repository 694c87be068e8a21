/*
 * Checks how command-line arguments become LaunchOptions. An option with a value is recognised by
 * its exact key up to the first "=", and unknown arguments are ignored. The first element is the
 * program's name and is skipped, which is why the lists start with a filler such as "t".
 */
#include "model/LaunchOptions.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tw {
namespace {

TEST(LaunchOptions, ParsesEachOptionAndIgnoresTheRest) {
    // Building a std::string from a null pointer is undefined, so an unset HOME becomes an empty
    // string.
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    // The tilde is expanded for --data and --testlink, and the theme is lowered from "DaRk" to
    // "dark". "--other=1" has no field and must not disturb the rest.
    const auto options = LaunchOptions::parse({"twinshelf", "--data=~/one", "--testlink=~/link.txt",
                                               "--testpair=Docs|~/pair", "--theme=DaRk", "--testdir=/t",
                                               "--testhost=127.0.0.1:5000", "--login-launch", "--other=1"});
    EXPECT_EQ(options.data, home + "/one");
    EXPECT_EQ(options.testLink, home + "/link.txt");
    EXPECT_EQ(options.testPair, "Docs|~/pair");  // split and expanded by the model, not here
    EXPECT_EQ(options.theme, "dark");
    EXPECT_EQ(options.testDir, "/t");
    EXPECT_EQ(options.testHost, "127.0.0.1:5000");
    EXPECT_TRUE(options.loginLaunch);
}

TEST(LaunchOptions, OddArguments) {
    struct Case {
        const char* why;
        std::vector<std::string> arguments;
        // Tells an option that was not given (no value) from one given as "--data=" (an empty
        // string).
        std::optional<std::string> data;
    };
    const Case cases[] = {
        {"nothing given", {"twinshelf"}, std::nullopt},
        {"the program itself is never an option", {"--data=/x"}, std::nullopt},
        {"the last occurrence wins", {"t", "--data=/a", "--data=/b"}, "/b"},
        {"an empty value is kept as empty", {"t", "--data="}, ""},
        {"a value may hold further '='", {"t", "--data=/a=b"}, "/a=b"},
        {"further letters before '=' make another key", {"t", "--database=/a"}, std::nullopt},
        {"a value in the next argument is not taken", {"t", "--data", "/a"}, std::nullopt},
        {"keys are case-sensitive", {"t", "--DATA=/a"}, std::nullopt},
        {"a tilde inside the path stays", {"t", "--data=/a/~b"}, "/a/~b"},
    };
    for (const Case& c : cases) EXPECT_EQ(LaunchOptions::parse(c.arguments).data, c.data) << c.why;
}

TEST(LaunchOptions, LoginLaunchNeedsTheExactArgument) {
    EXPECT_FALSE(LaunchOptions::parse({"t"}).loginLaunch);
    // This option is a plain switch, so a form with a value does not count.
    EXPECT_FALSE(LaunchOptions::parse({"t", "--login-launch=1"}).loginLaunch);
    // Here the switch stands in the program's place and is skipped.
    EXPECT_FALSE(LaunchOptions::parse({"--login-launch"}).loginLaunch);
}

}  // namespace
}  // namespace tw

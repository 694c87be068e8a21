#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tw {

// The command line of one launch. Each text is absent unless its option was
// given; the last occurrence of an option wins and unknown arguments are ignored.
struct LaunchOptions {
    std::optional<std::string> data;      // --data=: data folder, tilde expanded; empty names none
    std::optional<std::string> testLink;  // --testlink=: file the link-a-phone sheet writes its link text to
    std::optional<std::string> testPair;  // --testpair=: "device path|local path", added for every device
    std::optional<std::string> theme;     // --theme=: lower-cased; "dark" or "light" force the look
    std::optional<std::string> testDir;   // --testdir=: test folder; starts the test hooks
    std::optional<std::string> testHost;  // --testhost=: "host:port" the link-a-phone sheet connects to
    bool loginLaunch = false;             // --login-launch: started by the login item (autostart entry)

    // Takes the whole argument list, the program first.
    static LaunchOptions parse(const std::vector<std::string>& arguments);
};

// The argument the autostart entry adds so that a launch at login is told apart.
inline constexpr const char* loginLaunchArgument = "--login-launch";

// A leading "~" (alone or before "/") becomes the user's home folder.
std::string expandTilde(const std::string& path);

}  // namespace tw

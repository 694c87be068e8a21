/*
 * Reads the command line in one pass against a table of prefixes and member pointers, then tidies
 * the values that were given. A new text option needs a field and a table row, and a place in the
 * tilde loop if it is a path.
 */
#include "model/LaunchOptions.h"

#include <cstdlib>
#include <utility>

namespace tw {

std::string expandTilde(const std::string& path) {
    // With HOME=/home/a, "~/x" becomes "/home/a/x". "~bob/x" is returned unchanged, as is every
    // path when HOME is unset or empty.
    if (path != "~" && !path.starts_with("~/")) return path;
    const char* home = std::getenv("HOME");
    if (!home || !*home) return path;
    return std::string(home) + path.substr(1);
}

namespace {

std::string lowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

}  // namespace

LaunchOptions LaunchOptions::parse(const std::vector<std::string>& arguments) {
    LaunchOptions options;
    const std::pair<const char*, std::optional<std::string> LaunchOptions::*> keys[] = {
        {"--data=", &LaunchOptions::data},         {"--testlink=", &LaunchOptions::testLink},
        {"--testpair=", &LaunchOptions::testPair}, {"--theme=", &LaunchOptions::theme},
        {"--testdir=", &LaunchOptions::testDir},   {"--testhost=", &LaunchOptions::testHost},
    };
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == loginLaunchArgument) options.loginLaunch = true;
        for (const auto& [prefix, field] : keys) {
            if (argument.starts_with(prefix)) {
                // "--theme=Dark" stores "Dark"; "--data=" stores an empty text, which still counts
                // as given.
                options.*field = argument.substr(std::string_view(prefix).size());
                break;
            }
        }
    }
    // Done after the scan, so only the winning occurrence of each option is expanded.
    for (auto field : {&LaunchOptions::data, &LaunchOptions::testLink, &LaunchOptions::testDir})
        if (options.*field) options.*field = expandTilde(*(options.*field));
    if (options.theme) options.theme = lowerAscii(*options.theme);
    return options;
}

}  // namespace tw

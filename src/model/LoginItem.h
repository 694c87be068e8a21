#pragma once

#include <filesystem>
#include <string>

namespace tw {

// The login item: an XDG autostart entry whose command carries the
// login-launch argument, so such a launch opens no window.
class LoginItem {
public:
    // $XDG_CONFIG_HOME/autostart/twinshelf.desktop (~/.config when unset).
    static std::filesystem::path entryPath();

    // Writes (true) or removes (false) the entry; false with a reason when that failed.
    static bool setRegistered(bool registered, std::string& error);
    // Whether the entry is there and not turned off by the desktop.
    static bool enabled();

    // The entry's text for the executable at `program`.
    static std::string entryText(const std::string& program);
};

// "Twinshelf: <topic>: <text>" to the system log and to stderr.
void logLine(const std::string& topic, const std::string& text);

}  // namespace tw

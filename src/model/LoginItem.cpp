/*
 * Turns start at login on and off by writing or removing one autostart file, and reads that file
 * back to tell whether it is in effect. No other record of the setting is kept here, so a change
 * made by the desktop counts too. The entry's text is built from the running program's path,
 * escaped for the place where it is used.
 */
#include "model/LoginItem.h"

#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "model/LaunchOptions.h"
#include "platform/AtomicFile.h"

namespace tw {

namespace {

// An Exec argument quoted as the desktop-entry format asks, so a path with
// spaces or quotes starts the same program.
std::string quotedArgument(const std::string& text) {
    // Two layers are undone when the entry is read: value escapes first, then argument quoting. So
    // `$` needs two backslashes before it, and one backslash becomes four. A percent sign is
    // doubled because a single one starts a field code.
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '`' || c == '$') quoted += "\\\\";
        if (c == '\\') quoted += "\\\\\\";
        if (c == '%') quoted += '%';
        quoted += c;
    }
    return quoted + "\"";
}

// A value as the desktop-entry format escapes it.
std::string escapedValue(const std::string& text) {
    // Plain values such as Icon have only the first layer, so one backslash becomes two here.
    std::string escaped;
    for (char c : text) {
        if (c == '\\')
            escaped += "\\\\";
        else if (c == '\n')
            escaped += "\\n";
        else if (c == '\t')
            escaped += "\\t";
        else if (c == '\r')
            escaped += "\\r";
        else
            escaped += c;
    }
    return escaped;
}

// The icon installed beside the program (<prefix>/bin/twinshelf, <prefix>/share/icons/...), by its
// path, so an install outside the icon theme's folders shows it too; else the theme's icon name.
std::string iconFor(const std::string& program) {
    // Two steps up from the program: /opt/tw/bin/twinshelf looks under /opt/tw/share/icons.
    const auto file = std::filesystem::path(program).parent_path().parent_path() /
                      "share/icons/hicolor/256x256/apps/twinshelf.png";
    std::error_code error;
    return std::filesystem::is_regular_file(file, error) ? escapedValue(file.string()) : "twinshelf";
}

std::string programPath() {
    std::error_code error;
    // The link names the running executable wherever it is installed. If it can't be read, the
    // bare name leaves the search to PATH.
    const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string("twinshelf") : path.string();
}

}  // namespace

void logLine(const std::string& topic, const std::string& text) {
    const std::string line = "Twinshelf: " + topic + ": " + text;
    ::syslog(LOG_NOTICE, "%s", line.c_str());
    std::fprintf(stderr, "%s\n", line.c_str());
}

std::filesystem::path LoginItem::entryPath() {
    std::filesystem::path base;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // Only an absolute path is taken; a relative or empty value falls back to ~/.config, as if the
    // variable were unset.
    if (config && *config == '/') {
        base = config;
    } else {
        const char* home = std::getenv("HOME");
        base = std::filesystem::path(home ? home : "") / ".config";
    }
    return base / "autostart" / "twinshelf.desktop";
}

std::string LoginItem::entryText(const std::string& program) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Twinshelf\n"
           "Exec=" +
           quotedArgument(program) + " " + loginLaunchArgument +
           "\n"
           "Icon=" +
           iconFor(program) +
           "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

bool LoginItem::setRegistered(bool registered, std::string& error) {
    const auto path = entryPath();
    std::error_code code;
    if (!registered) {
        // Removing a file that is not there sets no error, so turning the login item off twice
        // succeeds both times.
        std::filesystem::remove(path, code);
        if (code) error = code.message();
        return !code;
    }
    // The autostart folder may not exist yet on a new account; one that is already there is no
    // error.
    std::filesystem::create_directories(path.parent_path(), code);
    if (code) {
        error = code.message();
        return false;
    }
    if (!writeFileAtomically(path, entryText(programPath()))) {
        error = "cannot write " + path.string();
        return false;
    }
    return true;
}

bool LoginItem::enabled() {
    const auto text = readWholeFile(entryPath());
    if (!text) return false;
    // The leading line break ties each key to the start of a line, so a commented "#Hidden=true"
    // does not count. An entry with neither key is on.
    return text->find("\nHidden=true") == std::string::npos &&
           text->find("\nX-GNOME-Autostart-enabled=false") == std::string::npos;
}

}  // namespace tw

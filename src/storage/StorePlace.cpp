/*
 * Works out a store's data folder and the keychain account that goes with it. The user's own place
 * pairs the XDG data folder with one fixed account. A named folder is first made absolute and
 * normalized by resolved(), and only then hashed into an account name, so different spellings of
 * one path agree. The work is on path text alone: the folder need not exist, and symbolic links
 * are not followed.
 */
#include "storage/StorePlace.h"

#include <cstdlib>
#include <system_error>

#include <pwd.h>
#include <unistd.h>

#include "platform/Bytes.h"
#include "platform/Crypto.h"
#include "platform/Unicode.h"

namespace tw {
namespace {

constexpr std::string_view userKeyAccount = "computer-key";

std::filesystem::path homeFolder() {
    const char* home = std::getenv("HOME");
    if (home && *home) return home;
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return "/";
}

// No trailing slash, so one folder always has one account.
std::filesystem::path resolved(const std::filesystem::path& given) {
    std::string text = given.string();
    std::filesystem::path path = given;
    // With home "/home/u", "~/data" becomes "/home/u/data"; "~other" is left as an ordinary
    // relative name.
    if (text == "~" || text.starts_with("~/")) path = homeFolder().string() + text.substr(1);
    if (path.is_relative()) {
        std::error_code error;
        std::filesystem::path working = std::filesystem::current_path(error);
        path = (error ? std::filesystem::path("/") : working) / path;
    }
    path = path.lexically_normal();
    // Normalizing keeps a trailing slash: "/data/x/" has no file name, and its parent is
    // "/data/x". The root stays as it is.
    if (!path.has_filename() && path != path.root_path()) path = path.parent_path();
    return path;
}

std::string folderKeyAccount(const std::filesystem::path& folder) {
    auto digest = crypto::sha256(bytesOf(unicode::lowercased(folder.string())));
    return "computer-key-" + hex(digest).substr(0, 16);
}

}  // namespace

StorePlace StorePlace::userData() {
    const char* data = std::getenv("XDG_DATA_HOME");
    std::filesystem::path base;
    if (data && *data && std::filesystem::path(data).is_absolute())
        base = data;
    else
        base = homeFolder() / ".local" / "share";
    return StorePlace{base / "Twinshelf", std::string(userKeyAccount)};
}

StorePlace StorePlace::given(const std::filesystem::path& folder) {
    std::filesystem::path path = resolved(folder);
    std::string account = folderKeyAccount(path);
    return StorePlace{std::move(path), std::move(account)};
}

}  // namespace tw

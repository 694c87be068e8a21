/*
 * Checks and splits "/"-separated relative paths purely as text, without asking the file system,
 * so symbolic links go unnoticed here.
 */
#include "files/PathRules.h"

#include "platform/Unicode.h"

namespace tw {

bool isSafeRelativePath(std::string_view path) {
    if (path.empty() || path.find('\0') != std::string_view::npos) return false;
    std::size_t start = 0;
    while (true) {
        std::size_t slash = path.find('/', start);
        std::string_view part =
            path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
        // Empty parts come from a leading, trailing or doubled slash: "/a", "a/" and "a//b" are
        // refused. "..b" passes, as only whole parts count.
        if (part.empty() || part == "." || part == "..") return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

std::string normalKey(std::string_view text) {
    // Composed and decomposed spellings of an accented letter give the same key.
    return unicode::nfc(text);
}

std::string lastPart(std::string_view path) {
    std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string parentPart(std::string_view path) {
    std::size_t slash = path.rfind('/');
    // "a/b/c" gives "a/b"; a lone "a" gives an empty string.
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

}  // namespace tw

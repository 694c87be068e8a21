#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

#include "files/Beneath.h"
#include "files/LocalFiles.h"
#include "files/PathRules.h"
#include "platform/Unicode.h"
#include "server/SharedPaths.h"

namespace tw {
namespace {

// The last component as the platform names it: "/" for the root itself.
std::string lastComponent(const std::string& path) {
    return path == "/" ? path : lastPart(path);
}

std::string appendComponent(const std::string& base, const std::string& name) {
    if (base.empty()) return name;
    return base.back() == '/' ? base + name : base + "/" + name;
}

// Only a volume known to ignore letter case lets two spellings name one
// place; where it cannot be found out, the spellings stay apart.
bool ignoresCase(const std::string& folder) {
    auto sensitive = LocalFiles::caseSensitivity(folder);
    return sensitive && !*sensitive;
}

// Where the part of `path` below `folder` begins (path.size() when it is the
// folder itself), or nullopt when it is neither. Letter case counts unless the
// folder's volume ignores it; the volume is asked only when case alone decides.
std::optional<std::size_t> below(const std::string& path, const std::string& folder) {
    const std::string base = folder.ends_with('/') ? folder : folder + "/";
    if (path == folder) return path.size();
    if (path.starts_with(base)) return base.size();
    const std::string lowPath = unicode::lowercased(path);
    const std::string lowBase = unicode::lowercased(base);
    const bool equal = lowPath == unicode::lowercased(folder);
    if (!equal && !lowPath.starts_with(lowBase)) return std::nullopt;
    if (!ignoresCase(folder)) return std::nullopt;
    if (equal) return path.size();
    // Lower-casing may change byte lengths: find the separator in the path's own text.
    for (auto slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        if (unicode::lowercased(std::string_view(path).substr(0, slash + 1)) == lowBase) return slash + 1;
    }
    return std::nullopt;
}

// What exists of `relative` is reached from the open folder without leaving it
// now (a link on the way or at its end is followed only while it stays inside).
bool reachable(int folder, const std::string& relative) {
    FileHandle reached(LocalFiles::openBeneath(folder, relative, O_PATH));
    return reached.get() >= 0 || errno == ENOENT || errno == ENOTDIR;
}

// The same for an item whose folder is reached and where no link stands at the
// name: the place keeps that folder and what stood there for the operation.
void reachDirectly(SharedPlace& at) {
    if (at.rel.empty()) return;
    Spot spot = spotBeneath(at.root.get(), at.rel);
    if (!spot.reached()) return;
    struct stat st;
    if (::fstatat(spot.folder.get(), spot.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode)) return;
        at.seen = st;
    } else if (errno != ENOENT) {
        return;
    }
    at.spot = std::move(spot);
}

}  // namespace

Spot spotBeneath(int root, const std::string& rel) {
    const std::size_t slash = rel.rfind('/');
    const std::string_view folder =
        slash == std::string::npos ? std::string_view() : std::string_view(rel).substr(0, slash);
    return {FileHandle(LocalFiles::openBeneath(root, folder, O_RDONLY | O_DIRECTORY)),
            rel.substr(slash == std::string::npos ? 0 : slash + 1)};
}

std::string SharedPaths::normal(const std::string& path) {
    if (path.empty()) return path;
    std::string text = path;
    if (text[0] == '~' && (text.size() == 1 || text[1] == '/')) {
        const char* home = std::getenv("HOME");
        if (home && *home) text = home + text.substr(1);
    }
    // One pass, each component copied once: a request path can be very long.
    const bool absolute = text[0] == '/';
    std::string out = absolute ? "/" : "";
    std::vector<std::size_t> kept;  // where each kept component begins in out
    std::size_t start = 0;
    while (start <= text.size()) {
        auto slash = text.find('/', start);
        if (slash == std::string::npos) slash = text.size();
        const std::string_view part = std::string_view(text).substr(start, slash - start);
        start = slash + 1;
        if (part.empty() || part == ".") continue;
        if (part == ".." && absolute) {
            if (!kept.empty()) {
                out.resize(kept.back());
                kept.pop_back();
            }
            continue;
        }
        if (!out.empty() && out.back() != '/') out += '/';
        kept.push_back(out.size());
        out += part;
    }
    // Parent steps leave the separator before the dropped component behind.
    if (out.size() > 1 && out.back() == '/') out.pop_back();
    return out.empty() ? path : out;
}

std::string_view SharedPaths::parentOf(std::string_view path) {
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return {};
    return path.substr(0, slash == 0 ? 1 : slash);
}

std::string SharedPaths::resolved(const std::string& path) {
    std::string existing = path;
    std::vector<std::string> missing;  // nearest first
    struct stat st;
    while (!existing.empty() && existing != "/" && ::stat(existing.c_str(), &st) != 0) {
        missing.push_back(lastComponent(existing));
        existing = std::string(parentOf(existing));
    }
    std::string out = existing;
    if (!existing.empty()) {
        std::unique_ptr<char, decltype(&std::free)> real(::realpath(existing.c_str(), nullptr), &std::free);
        if (real) out = real.get();
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) out = appendComponent(out, *it);
    return out;
}

std::vector<SharedFolder> SharedPaths::sharedOf(const Phone& phone) const {
    auto stored = store.sharedOf(phone.id);
    return stored ? std::move(*stored) : phone.shared;
}

bool SharedPaths::allowed(const Phone& phone, const std::string& path) const {
    return place(phone, path).has_value();
}

std::optional<SharedPlace> SharedPaths::place(const Phone& phone, const std::string& path) const {
    // A relative path would be judged against the working folder, a NUL would
    // cut the path short in every system call, and the system takes none longer.
    if (path.empty() || path[0] != '/' || path.size() >= PATH_MAX || path.find('\0') != std::string::npos)
        return std::nullopt;
    std::optional<std::string> real;  // the path with its links resolved, looked up when needed
    auto placeBelow = [&](const std::string& root, const std::string& text) -> std::optional<SharedPlace> {
        const auto rest = below(text, root);
        if (!rest) return std::nullopt;
        FileHandle folder(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (folder.get() < 0) return std::nullopt;
        SharedPlace at;
        at.root = std::move(folder);
        at.rootPath = root;
        at.rel = text.substr(std::min(*rest, text.size()));
        reachDirectly(at);
        // A link the kernel will not follow from here (an absolute one, or one
        // that leads nowhere) is judged where it points; the operations
        // themselves never follow it out, whatever it is by then.
        if (!at.spot.reached() && !reachable(at.root.get(), at.rel)) {
            if (!real) real = resolved(path);
            if (!below(*real, resolved(root))) return std::nullopt;
        }
        return at;
    };
    const auto folders = sharedOf(phone);
    for (const auto& folder : folders) {
        if (auto found = placeBelow(normal(folder.path), path)) return found;
    }
    // Written through a link to a shared folder, or below a shared folder that
    // is a link itself: placed where the links lead now, the last name kept.
    const std::string viaLinks =
        path == "/" ? path : appendComponent(resolved(std::string(parentOf(path))), lastComponent(path));
    for (const auto& folder : folders) {
        if (auto found = placeBelow(resolved(normal(folder.path)), viaLinks)) return found;
    }
    return std::nullopt;
}

std::optional<std::string> SharedPaths::rootOf(const Phone& phone, const std::string& path) const {
    for (const auto& folder : sharedOf(phone)) {
        std::string root = normal(folder.path);
        if (below(path, root)) return root;
    }
    return std::nullopt;
}

std::string SharedPaths::relOf(const Phone& phone, const std::string& path) const {
    for (const auto& folder : sharedOf(phone)) {
        auto rest = below(path, normal(folder.path));
        if (rest && *rest < path.size()) return path.substr(*rest);
    }
    return lastComponent(path);
}

std::string SharedPaths::folderOf(const Phone& phone, const std::string& path) const {
    auto root = rootOf(phone, path);
    return root ? lastComponent(*root) : std::string();
}

bool SharedPaths::samePlace(const std::string& a, const std::string& b) {
    if (a == b) return true;
    return unicode::lowercased(a) == unicode::lowercased(b) && ignoresCase(std::string(parentOf(a)));
}

}  // namespace tw

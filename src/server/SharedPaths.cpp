#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/Unicode.h"
#include "server/PeerServer.h"
#include "sync/LocalFiles.h"
#include "sync/SyncRecords.h"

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

}  // namespace

std::string PeerServer::normal(const std::string& path) {
    if (path.empty()) return path;
    std::string text = path;
    if (text[0] == '~' && (text.size() == 1 || text[1] == '/')) {
        const char* home = std::getenv("HOME");
        if (home && *home) text = home + text.substr(1);
    }
    const bool absolute = text[0] == '/';
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto slash = text.find('/', start);
        if (slash == std::string::npos) slash = text.size();
        std::string part = text.substr(start, slash - start);
        start = slash + 1;
        if (part.empty() || part == ".") continue;
        if (part == ".." && absolute) {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(std::move(part));
    }
    std::string out = absolute ? "/" : "";
    for (const auto& part : parts) out = appendComponent(out, part);
    return out.empty() ? path : out;
}

std::string_view PeerServer::parentOf(std::string_view path) {
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return {};
    return path.substr(0, slash == 0 ? 1 : slash);
}

std::string PeerServer::resolved(const std::string& path) {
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

std::vector<SharedFolder> PeerServer::sharedOf(const Phone& phone) const {
    auto stored = store.findPhone(phone.id);
    return stored ? stored->shared : phone.shared;
}

bool PeerServer::allowed(const Phone& phone, const std::string& path) const {
    // A relative path would be judged against the working folder, and a NUL
    // would cut the path short in every system call.
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) return false;
    const std::string real = resolved(path);
    for (const auto& folder : sharedOf(phone)) {
        if (below(real, resolved(normal(folder.path)))) return true;
    }
    return false;
}

std::optional<std::string> PeerServer::rootOf(const Phone& phone, const std::string& path) const {
    for (const auto& folder : sharedOf(phone)) {
        std::string root = normal(folder.path);
        if (below(path, root)) return root;
    }
    return std::nullopt;
}

std::string PeerServer::relOf(const Phone& phone, const std::string& path) const {
    for (const auto& folder : sharedOf(phone)) {
        auto rest = below(path, normal(folder.path));
        if (rest && *rest < path.size()) return path.substr(*rest);
    }
    return lastComponent(path);
}

std::string PeerServer::folderOf(const Phone& phone, const std::string& path) const {
    auto root = rootOf(phone, path);
    return root ? lastComponent(*root) : std::string();
}

bool PeerServer::samePlace(const std::string& a, const std::string& b) {
    if (a == b) return true;
    return unicode::lowercased(a) == unicode::lowercased(b) && ignoresCase(std::string(parentOf(a)));
}

}  // namespace tw

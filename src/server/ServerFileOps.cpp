#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <limits>
#include <system_error>
#include <thread>
#include <vector>

#include "files/Beneath.h"
#include "files/LocalFiles.h"
#include "files/NetworkVolume.h"
#include "files/PathRules.h"
#include "files/SpaceReserve.h"
#include "link/Requests.h"
#include "link/WireNames.h"
#include "platform/FileHandle.h"
#include "platform/Trash.h"
#include "server/FolderListings.h"
#include "server/ServerFileOps.h"
#include "server/ServerReplies.h"
#include "storage/ReportRecords.h"

namespace tw {
namespace code = requests::code;
using replies::error;

namespace {

constexpr mode_t partialMode = 0644;
// An upload refused because its target changed on this side meanwhile.
constexpr std::string_view changedText = "changed meanwhile";

// The item's spot: where the path's check reached it, or reached now.
Spot spotOf(SharedPlace& at) {
    if (at.spot.reached()) return std::move(at.spot);
    if (!at.rel.empty()) return spotBeneath(at.root.get(), at.rel);
    // The shared folder itself: the folder above holds it.
    const std::string above(SharedPaths::parentOf(at.rootPath));
    return {FileHandle(::open(above.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
            at.rootPath == "/" ? at.rootPath : lastPart(at.rootPath)};
}

// Where the item at `from`, when it is a symbolic link, would lead once it
// stood in the folder of `dest`: a relative link is re-aimed by a move. Its
// target resolved as far as it exists; nullopt when the item is no link.
std::optional<std::string> leadsFrom(const Spot& from, const Spot& dest) {
    struct stat st;
    if (::fstatat(from.folder.get(), from.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISLNK(st.st_mode))
        return std::nullopt;
    auto readLink = [](int folder, const char* name) -> std::string {
        std::string text(PATH_MAX, '\0');
        const ssize_t n = ::readlinkat(folder, name, text.data(), text.size());
        text.resize(n > 0 && static_cast<std::size_t>(n) < text.size() ? static_cast<std::size_t>(n) : 0);
        return text;
    };
    const std::string target = readLink(from.folder.get(), from.name.c_str());
    if (target.empty()) return std::string();  // unreadable: leads nowhere known
    if (target.starts_with('/')) return SharedPaths::normal(SharedPaths::resolved(target));
    const std::string folder =
        readLink(AT_FDCWD, ("/proc/self/fd/" + std::to_string(dest.folder.get())).c_str());
    if (!folder.starts_with('/')) return std::string();
    // Missing components are no links: their ".." steps count as written.
    return SharedPaths::normal(SharedPaths::resolved(folder + "/" + target));
}

std::int64_t nodeOf(const Spot& spot) {
    auto info = spot.info();
    return info ? info->node : 0;
}

// The partial file of one upload, held for that upload alone.
struct Partial {
    enum class Status { open, busy, failed };
    Status status = Status::failed;
    int fd = -1;
    std::int64_t size = 0;  // as found when it was opened
    bool unnamed = false;   // named only once whole, or once cut short
};

// The file system refused to name such a file here once (it takes no hard
// links): from then on small files take partial files too.
std::atomic<bool> namingRefused{false};

// Whether unnamed files can be named by this process: through /proc.
bool unnamedWorks() {
    static const bool proc = ::access("/proc/self/fd", X_OK) == 0;
    return proc && !namingRefused;
}

Partial unnamedPartial(int folder) {
    const int fd = openUnnamed(folder, partialMode);
    if (fd < 0) return {};
    return {Partial::Status::open, fd, 0, true};
}

// Opens (creating it when missing, never through a symbolic link) and locks
// the partial file `name` of the folder. Another session uploading the same
// file holds the lock for its whole transfer, up to its final rename; a lock
// won on a file that has meanwhile been renamed away is no lock on this name.
Partial tryPartial(int folder, const std::string& name) {
    int fd = ::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, partialMode);
    if (fd < 0) return {};
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        ::close(fd);
        return {Partial::Status::busy, -1, 0};
    }
    struct stat held, named;
    if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
        ::close(fd);
        return {};
    }
    if (::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_ino != held.st_ino ||
        named.st_dev != held.st_dev) {
        ::close(fd);
        return {Partial::Status::busy, -1};
    }
    return {Partial::Status::open, fd, held.st_size};
}

// The same, waiting a moment for another session's hold: a session cut short
// lets go as soon as its thread sees the cut, and the sender then carries the
// file over another link. One that really is uploading the file keeps it.
Partial openPartial(int folder, const std::string& name) {
    constexpr auto patience = std::chrono::seconds(1);
    const auto until = std::chrono::steady_clock::now() + patience;
    for (;;) {
        Partial partial = tryPartial(folder, name);
        if (partial.status != Partial::Status::busy || std::chrono::steady_clock::now() >= until)
            return partial;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// What stands at a name, as far as an upload must tell it apart from what
// stood there when the upload began: another file there, or the same one
// written to since, is not what the upload was meant to replace.
std::optional<struct stat> standingAt(int folder, const std::string& name) {
    struct stat st;
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return st;
}

// The item's spot and what stands at its name: as the path's check found it a
// moment ago, or looked at now.
std::pair<Spot, std::optional<struct stat>> lookAt(SharedPlace& at) {
    if (at.spot.reached()) return {std::move(at.spot), at.seen};
    Spot spot = spotOf(at);
    auto seen = spot.reached() ? standingAt(spot.folder.get(), spot.name) : std::nullopt;
    return {std::move(spot), seen};
}

bool sameStanding(const std::optional<struct stat>& a, const std::optional<struct stat>& b) {
    if (!a || !b) return !a && !b;
    auto same = [](const timespec& x, const timespec& y) {
        return x.tv_sec == y.tv_sec && x.tv_nsec == y.tv_nsec;
    };
    return a->st_dev == b->st_dev && a->st_ino == b->st_ino && a->st_mode == b->st_mode &&
           a->st_size == b->st_size && same(a->st_mtim, b->st_mtim) && same(a->st_ctim, b->st_ctim);
}

// The partial files in the folder of `path` as the session knows them,
// listed on its first write there. One left by another session meanwhile
// stays for a later session to clear.
std::vector<std::string>& partialsIn(const Serving& s, int folder, const std::string& path) {
    // Bounded: a session writing into very many folders starts over.
    constexpr std::size_t mostFolders = 4096;
    if (s.partials.size() >= mostFolders) s.partials.clear();
    auto [at, added] = s.partials.try_emplace(std::string(SharedPaths::parentOf(path)));
    if (added) at->second = LocalFiles::partialFiles(folder);
    return at->second;
}

enum class Placed { done, changed, failed };

// Puts a finished upload at its target (an unnamed one is named there, a
// partial file `name` renamed), unless the target is no longer what stood
// there when the upload began (`before`, nothing at all included): the
// device's own edit made meanwhile is never replaced unseen.
Placed placeUpload(int folder, const Partial& partial, const std::string& name, const std::string& target,
                   const std::optional<struct stat>& before) {
    if (partial.unnamed) {
        if (nameUnnamed(partial.fd, folder, target.c_str())) return Placed::done;
        if (errno == EEXIST) return Placed::changed;
        if (errno == EPERM) namingRefused = true;
        return Placed::failed;
    }
    if (!before) {
        if (renameNoReplace(folder, name.c_str(), folder, target.c_str())) return Placed::done;
        return errno == EEXIST ? Placed::changed : Placed::failed;
    }
    if (!sameStanding(before, standingAt(folder, target))) return Placed::changed;
    return ::renameat(folder, name.c_str(), folder, target.c_str()) == 0 ? Placed::done : Placed::failed;
}

}  // namespace

bool serveTree(const Serving& s, SharedPlace& at, const std::string& path) {
    FileHandle folder(LocalFiles::openBeneath(at.root.get(), at.rel, O_RDONLY | O_DIRECTORY));
    if (folder.get() < 0) return replies::send(s.link, error(code::notFound));
    if (auto root = s.paths.rootOf(s.phone, path); root && s.store.unavailable(*root))
        return replies::send(s.link, error(code::notFound));
    struct stat st;
    const std::int64_t node = ::fstat(folder.get(), &st) == 0 ? static_cast<std::int64_t>(st.st_ino) : 0;
    const std::int64_t free = LocalFiles::freeSpaceOf(folder.get());
    std::vector<requests::TreeItem> items;
    const int listed = ::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0);
    switch (listings::walkOpen(listed, items)) {
        case listings::Walked::whole: {
            // Written item by item: a large listing never stands in memory as a document.
            const auto text = requests::treeReplyText(items, free, node);
            std::vector<requests::TreeItem>().swap(items);  // not held while the text is sent
            return text && replies::sendText(s.link, *text);
        }
        case listings::Walked::tooLarge:
            return replies::send(s.link, error(code::failed, replies::tooLargeText));
        case listings::Walked::unreadable:
            break;
    }
    // A listing with a hole would read as deletions on the other side.
    return replies::send(s.link, error(code::failed, "unreadable"));
}

bool serveRead(const Serving& s, SharedPlace& at, const std::string& path, const Json& request) {
    auto [found, seen] = lookAt(at);
    SessionLook& look = s.lastRead.emplace(SessionLook{path, seen, std::nullopt, std::move(found)});
    const Spot& spot = look.spot;
    if (!look.seen || !S_ISREG(look.seen->st_mode)) return replies::send(s.link, error(code::notFound));
    // Not blocking: what stands at the name may have changed into a pipe meanwhile.
    FileHandle file(
        ::openat(spot.folder.get(), spot.name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat st;
    if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return replies::send(s.link, error(code::failed, "open"));
    const LocalFiles::Info info = LocalFiles::describe(st);
    const std::int64_t asked = jsonInt(request, wire::key::offset, 0);
    std::int64_t start = std::min(info.size, asked);
    if (start < 1) start = 0;
    {
        // A small file's answer, bytes and end go out together.
        PeerLink::Gathering together(s.link);
        if (!replies::send(s.link, {{wire::key::size, info.size}, {wire::key::time, info.time}}))
            return false;

        // A file that cannot be positioned sends nothing: the client's size check tells.
        const bool positioned = start == 0 || ::lseek(file.get(), start, SEEK_SET) == start;
        // To the file's end: a file that grew meanwhile fails the client's size check.
        if (positioned &&
            !s.link.sendFileData(file.get(), info.size - start, std::numeric_limits<std::int64_t>::max()))
            return false;
        if (!s.link.sendMessage(PeerLink::Kind::end, {})) return false;
    }
    file.reset();
    // A read from at or past the end is a look at size and time (a client re-checking an item), not a copy.
    if (asked > 0 && asked >= info.size) return true;
    s.report("Copied to " + phoneTitle(s.phone) + ": " + s.paths.relOf(s.phone, path), EventIcon::toPhone,
             path);
    return true;
}

bool serveWrite(const Serving& s, SharedPlace& at, const std::string& raw, const std::string& path,
                const Json& request) {
    const std::int64_t size = jsonInt(request, wire::key::size, -1);
    const std::int64_t m = jsonInt(request, wire::key::time, 0);
    if (size < 0) return replies::send(s.link, error(code::badPath));
    // The sender's look right before this write reached the folder already.
    const bool looked = s.previousRead && s.previousRead->path == path;
    const bool reachedByLook = looked && s.previousRead->spot.reached();
    auto [spot, before] =
        reachedByLook ? std::pair(std::move(s.previousRead->spot), std::optional<struct stat>()) : lookAt(at);
    if (!spot.reached()) return replies::send(s.link, error(code::notFound));
    const int folder = spot.folder.get();
    // Looked at once more, to be compared with what the sender's look saw.
    if (reachedByLook) before = standingAt(folder, spot.name);
    if (before && S_ISDIR(before->st_mode)) return replies::send(s.link, error(code::exists));
    // Changed since that look: the sender was about to replace something else.
    if (looked && !sameStanding(s.previousRead->seen, before))
        return replies::send(s.link, error(code::failed, changedText));

    // Named after the path as sent, so that both ends name the same partial file.
    const std::string name = LocalFiles::partialName(raw, size, m);
    // A new file with no partial file to resume.
    const bool fresh =
        !before && size <= unnamedUploadLargest && unnamedWorks() && !LocalFiles::lookupAt(folder, name);
    Partial partial = fresh ? unnamedPartial(folder) : Partial{};
    if (partial.status != Partial::Status::open) partial = openPartial(folder, name);
    if (partial.status == Partial::Status::busy) return replies::send(s.link, error(code::failed, "busy"));
    if (partial.status == Partial::Status::failed)
        return replies::send(s.link, error(code::failed, "cannot create the partial file"));
    FileHandle file(partial.fd);  // its lock lasts as long as the descriptor
    // An unnamed file goes with its descriptor.
    auto drop = [&] {
        if (!partial.unnamed) ::unlinkat(folder, name.c_str(), 0);
    };
    // The partial files of the same upload made for another size or time.
    LocalFiles::removeOtherPartials(folder, partialsIn(s, folder, path), name);

    const std::int64_t len = jsonBool(request, wire::key::resume) && partial.size <= size ? partial.size : 0;
    if (!uploadFits(LocalFiles::freeSpaceOf(folder), size - len)) {
        if (len == 0) drop();
        return replies::send(s.link, error(code::noSpace));
    }
    // A new descriptor stands at the file's start.
    if ((partial.size != len && ::ftruncate(file.get(), len) != 0) ||
        (len > 0 && ::lseek(file.get(), len, SEEK_SET) != len)) {
        drop();
        return replies::send(s.link, error(code::failed, "cannot create the partial file"));
    }
    if (!replies::send(s.link, {{wire::key::ready, true}, {wire::key::offset, len}})) return false;

    const PeerLink::Received got = s.link.receiveFileData(file.get(), size - len, size - len);
    if (!got.ended) {
        // Kept for a later resume, unless it could never come out right or holds nothing, or
        // the sender carried the file there over another link meanwhile.
        if (got.overflow || len + got.total == 0)
            drop();
        else if (partial.unnamed && !standingAt(folder, spot.name))
            nameUnnamed(file.get(), folder, name.c_str());
        return false;
    }
    if (got.writeFailed || got.overflow || len + got.total != size) {
        drop();
        return replies::send(s.link, error(code::failed, code::size));
    }
    // A computer unlinked while its bytes came in gets nothing more: the file does not land.
    if (!s.linked()) {
        drop();
        return false;
    }
    LocalFiles::setTimeOf(file.get(), m);
    // A change made here meanwhile is refused as any failure is: the sender's
    // next pass finds both sides changed and keeps both versions. Looked at
    // once before the touch, so that such a change still reaches the sender as
    // a change of this side, and once more with the rename itself.
    auto changedMeanwhile = [&] {
        drop();
        return replies::send(s.link, error(code::failed, changedText));
    };
    if (!sameStanding(before, standingAt(folder, spot.name))) return changedMeanwhile();
    s.touch(path);
    switch (placeUpload(folder, partial, name, spot.name, before)) {
        case Placed::done:
            break;
        case Placed::changed:
            return changedMeanwhile();
        case Placed::failed:
            drop();
            return replies::send(s.link, error(code::failed, "cannot put the file in place"));
    }
    // The file as it landed, whatever stands at the name by now.
    struct stat landed;
    const auto stored =
        ::fstat(file.get(), &landed) == 0 ? std::optional(LocalFiles::describe(landed)) : std::nullopt;
    file.reset();
    if (!replies::send(s.link, {{wire::key::ok, true},
                                {wire::key::node, stored ? stored->node : 0},
                                {wire::key::time, stored ? stored->time : m}}))
        return false;
    s.report("Copied from " + phoneTitle(s.phone) + ": " + s.paths.relOf(s.phone, path), EventIcon::fromPhone,
             path);
    return true;
}

bool serveMkdir(const Serving& s, SharedPlace& at, const std::string& path) {
    auto nodeNow = [&]() -> std::optional<struct stat> {
        FileHandle item(LocalFiles::openBeneath(at.root.get(), at.rel, O_PATH | O_NOFOLLOW));
        struct stat st;
        if (item.get() < 0 || ::fstat(item.get(), &st) != 0) return std::nullopt;
        return st;
    };
    if (auto st = nodeNow(); st && !S_ISDIR(st->st_mode)) return replies::send(s.link, error(code::exists));
    s.touch(path);
    if (!LocalFiles::makeFolderBeneath(at.root.get(), at.rel))
        return replies::send(s.link, error(code::failed, "mkdir"));
    const auto made = nodeNow();
    return replies::send(s.link, {{wire::key::ok, true},
                                  {wire::key::node, made ? static_cast<std::int64_t>(made->st_ino) : 0}});
}

bool serveMove(const Serving& s, SharedPlace& at, const std::string& path, const Json& request) {
    const std::string to = SharedPaths::normal(jsonString(request, wire::key::to, ""));
    auto target = s.paths.place(s.phone, to);
    if (!target) return replies::send(s.link, error(code::badPath));
    const Spot from = spotOf(at);
    if (!from.info()) return replies::send(s.link, error(code::notFound));
    const Spot dest = spotOf(*target);
    if (dest.info() && !SharedPaths::samePlace(to, path)) return replies::send(s.link, error(code::exists));
    if (!dest.reached()) return replies::send(s.link, error(code::notFound));
    // A link must not come to lead out of the shared folders from its new place.
    if (auto leads = leadsFrom(from, dest); leads && !s.paths.allowed(s.phone, *leads))
        return replies::send(s.link, error(code::badPath));
    s.touch(path);
    s.touch(to);
    if (!LocalFiles::moveAt(from.entry(), dest.entry(), path))
        return replies::send(s.link, error(code::failed, std::generic_category().message(errno)));
    if (!replies::send(s.link, {{wire::key::ok, true}, {wire::key::node, nodeOf(dest)}})) return false;
    s.report("Renamed by " + phoneTitle(s.phone) + ": “" + lastPart(path) + "” is now “" + lastPart(to) + "”",
             EventIcon::info, to);
    return true;
}

bool serveDelete(const Serving& s, SharedPlace& at, const std::string& path) {
    const Spot spot = spotOf(at);
    if (!spot.info()) return replies::send(s.link, error(code::notFound));
    s.touch(path);
    const std::string title = phoneTitle(s.phone);
    Json answer = {{wire::key::ok, true}};
    std::string text;
    if (auto root = s.paths.rootOf(s.phone, path); root && s.store.isNetwork(*root)) {
        // Walked from the shared folder without following any link.
        auto moved = NetworkVolume::toTrash(*root, path);
        if (!moved) return replies::send(s.link, error(code::failed, "trash"));
        s.touch(*moved);
        s.store.clean(*root);
        answer[wire::key::bin] = wire::networkBin;
        text = "Moved to .Twinshelf Trash on the network drive by " + title + ": " +
               s.paths.relOf(s.phone, path);
    } else {
        if (!trash::moveToTrashAt(spot.folder.get(), spot.name, path))
            return replies::send(s.link, error(code::failed, "trash"));
        text = "Moved to the Trash by " + title + ": " + s.paths.relOf(s.phone, path);
    }
    if (!replies::send(s.link, answer)) return false;
    s.report(text, EventIcon::deleted, path);
    return true;
}

}  // namespace tw

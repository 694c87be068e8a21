#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <system_error>
#include <vector>

#include "link/Requests.h"
#include "platform/FileHandle.h"
#include "server/PeerServer.h"
#include "sync/LocalFiles.h"
#include "sync/NetworkVolume.h"
#include "sync/PairPlan.h"
#include "sync/SyncRecords.h"

namespace tw {
namespace code = requests::code;

namespace {

constexpr mode_t partialMode = 0644;

std::int64_t nodeOf(const std::string& path) {
    auto info = LocalFiles::lookup(path);
    return info ? info->node : 0;
}

// The partial file of one upload, held for that upload alone.
struct Partial {
    enum class Status { open, busy, failed };
    Status status = Status::failed;
    int fd = -1;
};

// Opens (creating it when missing, never through a symbolic link) and locks
// the partial file. Another session uploading the same file holds the lock for
// its whole transfer, up to its final rename; a lock won on a file that has
// meanwhile been renamed away is no lock on this name.
Partial openPartial(const std::string& part) {
    int fd = ::open(part.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, partialMode);
    if (fd < 0) return {};
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        ::close(fd);
        return {Partial::Status::busy, -1};
    }
    struct stat held, named;
    if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
        ::close(fd);
        return {};
    }
    if (::lstat(part.c_str(), &named) != 0 || named.st_ino != held.st_ino || named.st_dev != held.st_dev) {
        ::close(fd);
        return {Partial::Status::busy, -1};
    }
    return {Partial::Status::open, fd};
}

}  // namespace

bool PeerServer::serveTree(PeerLink& link, const Phone& phone, const std::string& path) {
    if (!LocalFiles::isDirectory(path)) return reply(link, error(code::notFound));
    if (auto root = rootOf(phone, path); root && NetworkVolume::unavailable(*root))
        return reply(link, error(code::notFound));
    // A listing with a hole would read as deletions on the other side.
    std::vector<requests::TreeItem> items;
    if (!walk(path, "", items)) return reply(link, error(code::failed, "unreadable"));
    // Written item by item: a large listing never stands in memory as a document.
    const auto text = requests::treeReplyText(items, LocalFiles::freeSpace(path), nodeOf(path));
    return text && link.sendMessage(PeerLink::Kind::response, byteSpan(*text));
}

bool PeerServer::serveRead(PeerLink& link, const Phone& phone, const std::string& path, const Json& request) {
    auto info = LocalFiles::lookup(path);
    if (!info || !info->file) return reply(link, error(code::notFound));
    FileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (file.get() < 0) return reply(link, error(code::failed, "open"));
    std::int64_t start = std::min(info->size, jsonInt(request, "offset", 0));
    if (start < 1) start = 0;
    if (!reply(link, {{"size", info->size}, {"m", info->time}})) return false;

    // A file that cannot be positioned sends nothing: the client's size check tells.
    const bool positioned = start == 0 || ::lseek(file.get(), start, SEEK_SET) == start;
    // To the file's end: a file that grew meanwhile fails the client's size check.
    if (positioned &&
        !link.sendFileData(file.get(), info->size - start, std::numeric_limits<std::int64_t>::max()))
        return false;
    if (!link.sendMessage(PeerLink::Kind::end, {})) return false;
    file.reset();
    report(phone, "Copied to " + phoneTitle(phone) + ": " + relOf(phone, path), EventIcon::toPhone, path);
    return true;
}

bool PeerServer::serveWrite(PeerLink& link, const Phone& phone, const std::string& raw,
                            const std::string& path, const Json& request) {
    const std::int64_t size = jsonInt(request, "size", -1);
    const std::int64_t m = jsonInt(request, "m", 0);
    if (size < 0) return reply(link, error(code::badPath));
    const std::string parent(parentOf(path));
    if (!LocalFiles::isDirectory(parent)) return reply(link, error(code::notFound));
    if (LocalFiles::isDirectory(path)) return reply(link, error(code::exists));

    // Named after the path as sent, so that both ends name the same partial file.
    const std::string name = LocalFiles::partialName(raw, size, m);
    const std::string part = LocalFiles::join(parent, name);
    Partial partial = openPartial(part);
    if (partial.status == Partial::Status::busy) return reply(link, error(code::failed, "busy"));
    if (partial.status == Partial::Status::failed)
        return reply(link, error(code::failed, "cannot create the partial file"));
    FileHandle file(partial.fd);  // its lock lasts as long as the descriptor
    // The partial files of the same upload made for another size or time.
    LocalFiles::removeOtherPartials(parent, LocalFiles::partialStem(raw), name);

    struct stat st;
    std::int64_t len = 0;
    if (jsonBool(request, "resume") && ::fstat(file.get(), &st) == 0 && st.st_size <= size) len = st.st_size;
    if (!uploadFits(LocalFiles::freeSpace(parent), size - len)) {
        if (len == 0) ::unlink(part.c_str());
        return reply(link, error(code::noSpace));
    }
    if (::ftruncate(file.get(), len) != 0 || ::lseek(file.get(), len, SEEK_SET) != len) {
        ::unlink(part.c_str());
        return reply(link, error(code::failed, "cannot create the partial file"));
    }
    if (!reply(link, {{"ready", true}, {"offset", len}})) return false;

    const PeerLink::Received got = link.receiveFileData(file.get(), size - len, size - len);
    if (!got.ended) {
        // Kept for a later resume, unless it could never come out right.
        if (got.overflow) ::unlink(part.c_str());
        return false;
    }
    if (got.writeFailed || got.overflow || len + got.total != size) {
        ::unlink(part.c_str());
        return reply(link, error(code::failed, code::size));
    }
    LocalFiles::setTime(part, m);
    touch(phone.id, path);
    if (::rename(part.c_str(), path.c_str()) != 0) {
        ::unlink(part.c_str());
        return reply(link, error(code::failed, "cannot put the file in place"));
    }
    file.reset();
    auto stored = LocalFiles::lookup(path);
    if (!reply(link, {{"ok", true}, {"i", stored ? stored->node : 0}, {"m", stored ? stored->time : m}}))
        return false;
    report(phone, "Copied from " + phoneTitle(phone) + ": " + relOf(phone, path), EventIcon::fromPhone, path);
    return true;
}

bool PeerServer::serveMkdir(PeerLink& link, const Phone& phone, const std::string& path) {
    if (auto info = LocalFiles::lookup(path); info && !info->dir) return reply(link, error(code::exists));
    touch(phone.id, path);
    if (!LocalFiles::makeFolder(path)) return reply(link, error(code::failed, "mkdir"));
    return reply(link, {{"ok", true}, {"i", nodeOf(path)}});
}

bool PeerServer::serveMove(PeerLink& link, const Phone& phone, const std::string& path, const Json& request) {
    const std::string to = normal(jsonString(request, "to", ""));
    if (!allowed(phone, to)) return reply(link, error(code::badPath));
    if (!LocalFiles::lookup(path)) return reply(link, error(code::notFound));
    if (LocalFiles::lookup(to) && !samePlace(to, path)) return reply(link, error(code::exists));
    if (!LocalFiles::isDirectory(std::string(parentOf(to)))) return reply(link, error(code::notFound));
    touch(phone.id, path);
    touch(phone.id, to);
    if (!LocalFiles::move(path, to))
        return reply(link, error(code::failed, std::generic_category().message(errno)));
    if (!reply(link, {{"ok", true}, {"i", nodeOf(to)}})) return false;
    report(phone,
           "Renamed by " + phoneTitle(phone) + ": “" + lastPart(path) + "” is now “" + lastPart(to) + "”",
           EventIcon::info, to);
    return true;
}

bool PeerServer::serveDelete(PeerLink& link, const Phone& phone, const std::string& path) {
    if (!LocalFiles::lookup(path)) return reply(link, error(code::notFound));
    touch(phone.id, path);
    const std::string title = phoneTitle(phone);
    Json answer = {{"ok", true}};
    std::string text;
    if (auto root = rootOf(phone, path); root && NetworkVolume::isNetwork(*root)) {
        auto moved = NetworkVolume::toTrash(*root, path);
        if (!moved) return reply(link, error(code::failed, "trash"));
        touch(phone.id, *moved);
        NetworkVolume::clean(*root);
        answer["bin"] = "network";
        text = "Moved to .Twinshelf Trash on the network drive by " + title + ": " + relOf(phone, path);
    } else {
        if (!LocalFiles::toTrash(path)) return reply(link, error(code::failed, "trash"));
        text = "Moved to the Trash by " + title + ": " + relOf(phone, path);
    }
    if (!reply(link, answer)) return false;
    report(phone, text, EventIcon::deleted, path);
    return true;
}

}  // namespace tw

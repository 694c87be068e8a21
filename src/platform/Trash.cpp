#include "platform/Trash.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/FileHandle.h"
#include "platform/Mounts.h"

namespace tw::trash {
namespace {

constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The folder `name` below `dirFd`, made with mode 0700 when missing; -1 when
// it is missing and cannot be made, is a link, or belongs to someone else.
int ownFolder(int dirFd, const char* name) {
    if (::mkdirat(dirFd, name, 0700) != 0 && errno != EEXIST) return -1;
    const int fd = ::openat(dirFd, name, folderFlags);
    struct stat st;
    if (fd >= 0 && (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid())) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A trash folder with its "files" and "info" folders, and how it names the
// items it holds in their info files.
struct Bin {
    FileHandle files, info;
    std::string top;  // the recorded path is relative to this; empty: absolute
};

std::optional<Bin> openBin(const std::string& folder, const char* own, const std::string& top) {
    FileHandle base(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (base.get() < 0) return std::nullopt;
    FileHandle bin(ownFolder(base.get(), own));
    if (bin.get() < 0) return std::nullopt;
    Bin found;
    found.files = FileHandle(ownFolder(bin.get(), "files"));
    found.info = FileHandle(ownFolder(bin.get(), "info"));
    if (found.files.get() < 0 || found.info.get() < 0) return std::nullopt;
    found.top = top;
    return found;
}

bool sameVolume(int a, int b) {
    struct stat sa, sb;
    return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev;
}

// The home Trash when it shares the item's volume, else that volume's own.
std::optional<Bin> binFor(int dirFd, const std::string& path) {
    const std::string data = g_get_user_data_dir();
    g_mkdir_with_parents(data.c_str(), 0700);
    if (auto home = openBin(data, "Trash", ""); home && sameVolume(home->files.get(), dirFd)) return home;
    auto mount = mounts::mountHolding(path);
    if (!mount) return std::nullopt;
    const std::string own = ".Trash-" + std::to_string(::geteuid());
    auto bin = openBin(mount->point, own.c_str(), mount->point);
    if (!bin || !sameVolume(bin->files.get(), dirFd)) return std::nullopt;
    return bin;
}

// A name and its info file's, which adds ".trashinfo", must both fit in one
// name of the file system; a longer name is cut down to this.
constexpr std::size_t longestSlot = NAME_MAX - std::string_view(".trashinfo").size();
// An extension this short is kept when a long name is cut down.
constexpr std::size_t longestKeptExtension = 16;

// The longest start of `text` of at most `bytes` bytes that does not split a UTF-8 character.
std::string_view leading(std::string_view text, std::size_t bytes) {
    if (text.size() <= bytes) return text;
    while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) --bytes;
    return text.substr(0, bytes);
}

// "name", then "name.2.ext" and so on, the number before the first dot. A
// name too long for its info file is cut down, keeping a short extension and
// the number, as file managers do; the info file keeps the whole name.
std::string numbered(const std::string& name, std::uint64_t n) {
    const std::string number = n == 1 ? "" : "." + std::to_string(n);
    const std::size_t dot = name.find('.', 1);
    const std::string_view whole(name);
    if (name.size() + number.size() <= longestSlot) {
        if (dot == std::string::npos) return name + number;
        return std::string(whole.substr(0, dot)) + number + std::string(whole.substr(dot));
    }
    const std::size_t last = name.rfind('.');
    const std::string_view extension =
        last != std::string::npos && last > 0 && name.size() - last <= longestKeptExtension
            ? whole.substr(last)
            : std::string_view();
    const std::string_view stem = whole.substr(0, name.size() - extension.size());
    return std::string(leading(stem, longestSlot - number.size() - extension.size())) + number +
           std::string(extension);
}

std::string infoText(const std::string& recorded) {
    std::unique_ptr<char, decltype(&g_free)> escaped(g_uri_escape_string(recorded.c_str(), "/", FALSE),
                                                     &g_free);
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    return std::string("[Trash Info]\nPath=") + escaped.get() + "\nDeletionDate=" + date + "\n";
}

}  // namespace

bool moveToTrash(const std::string& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    GError* error = nullptr;
    const bool done = g_file_trash(file, nullptr, &error);
    // GIO cannot name the info file of a long name: such an item goes the way
    // of moveToTrashAt, which cuts its name in the Trash down.
    const bool tooLong = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_FILENAME_TOO_LONG);
    if (error) g_error_free(error);
    g_object_unref(file);
    if (done || !tooLong) return done;
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    FileHandle above(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return above.get() >= 0 && moveToTrashAt(above.get(), path.substr(slash + 1), path);
}

bool moveToTrashAt(int dirFd, const std::string& name, const std::string& path) {
    auto bin = binFor(dirFd, path);
    if (!bin) return false;
    std::string recorded = path;
    if (!bin->top.empty() && bin->top != "/" && path.starts_with(bin->top + "/"))
        recorded = path.substr(bin->top.size() + 1);
    const std::string text = infoText(recorded);
    // No bound: the numbers run on until a name is free or the file system fails.
    for (std::uint64_t n = 1;; ++n) {
        const std::string slot = numbered(name, n);
        const std::string infoName = slot + ".trashinfo";
        // The info file claims the name first, as every trash user does.
        FileHandle info(
            ::openat(bin->info.get(), infoName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (info.get() < 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        if (!writeOnce(info.get(), bytesOf(text))) {
            ::unlinkat(bin->info.get(), infoName.c_str(), 0);
            return false;
        }
        if (renameNoReplace(dirFd, name.c_str(), bin->files.get(), slot.c_str())) return true;
        const int failure = errno;
        ::unlinkat(bin->info.get(), infoName.c_str(), 0);
        if (failure != EEXIST) return false;
    }
}

}  // namespace tw::trash

/*
 * Tells which mount holds a path and what its type and options imply, while bounding the wait on a
 * share that no longer answers. A detached helper thread resolves the path, shared by callers that
 * ask for the same path meanwhile; then the mount table is read afresh and the longest mount point
 * at or above the path wins. When the helper is late, the path is tidied as text instead. The
 * locks for the table's location, the list of helpers and a helper's result are never held
 * together.
 */
#include "platform/Mounts.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/AtomicFile.h"

namespace tw::mounts {
namespace {

// mountinfo writes space, tab, newline and backslash as \ and three octal digits.
std::string unescape(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        auto octal = [&](std::size_t k) { return field[k] >= '0' && field[k] <= '7'; };
        // The length is tested first, so the digits are never read past the end. A backslash
        // without three octal digits after it is copied as it stands.
        if (field[i] == '\\' && i + 3 < field.size() && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
            // For \040 this gives 0 * 64 + 4 * 8 + 0 = 32, a space.
            out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                            (field[i + 3] - '0')));
            i += 3;
            continue;
        }
        out.push_back(field[i]);
    }
    return out;
}

// The fields are views into `line` and last only as long as its text. A run of spaces counts as
// one separator, so no field is empty.
std::vector<std::string_view> splitFields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        std::size_t start = i;
        while (i < line.size() && line[i] != ' ') ++i;
        if (i > start) fields.push_back(line.substr(start, i - start));
    }
    return fields;
}

// Compares whole names between commas, so a name is not found inside a longer one.
bool hasOption(std::string_view options, std::string_view name) {
    std::size_t start = 0;
    while (start <= options.size()) {
        std::size_t end = options.find(',', start);
        if (end == std::string_view::npos) end = options.size();
        if (options.substr(start, end - start) == name) return true;
        start = end + 1;
    }
    return false;
}

// True for the mount point itself as well. The character after the shared prefix must be a slash:
// "/mnt/a" holds "/mnt/a/x" but not "/mnt/ab". The root is handled apart because it already ends
// in that slash.
bool isBelow(std::string_view point, std::string_view path) {
    if (point == "/") return !path.empty() && path.front() == '/';
    return path.size() >= point.size() && path.compare(0, point.size(), point) == 0 &&
           (path.size() == point.size() || path[point.size()] == '/');
}

// Set once by tests before use, read by every lookup.
std::mutex tableFileLock;
std::filesystem::path tableFile = "/proc/self/mountinfo";

// Owned jointly by the helper and its waiting callers, so a caller that gives up leaves the helper
// something valid to write to.
struct Job {
    std::mutex lock;  // guards done and result
    std::condition_variable finished;
    bool done = false;
    Resolved result;
};

// Helpers in flight by path. Never destroyed, since a helper stuck on a dead
// share may still reach it while the process exits.
struct Jobs {
    std::mutex lock;  // guards running
    std::map<std::string, std::shared_ptr<Job>> running;
};
Jobs& jobs() {
    static Jobs* all = new Jobs;
    return *all;
}

// The status becomes ok only when both system calls succeed. Either can block on a dead share, so
// this belongs on a helper thread and not on a caller's.
Resolved realPath(const std::string& path) {
    Resolved r;
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return r;
    r.path = real;
    std::free(real);
    struct statvfs st;
    if (::statvfs(r.path.c_str(), &st) == 0) r.status = Resolved::Status::ok;
    return r;
}

}  // namespace

std::vector<Mount> parse(std::string_view mountinfo) {
    std::vector<Mount> mounts;
    std::size_t start = 0;
    while (start < mountinfo.size()) {
        std::size_t end = mountinfo.find('\n', start);
        if (end == std::string_view::npos) end = mountinfo.size();
        auto fields = splitFields(mountinfo.substr(start, end - start));
        // Moved on before the tests below, whose `continue` would otherwise repeat the same line
        // for ever.
        start = end + 1;
        // id parent major:minor root point options [optional...] - type source super-options
        std::size_t dash = 6;
        while (dash < fields.size() && fields[dash] != "-") ++dash;
        // The count of optional fields varies, so type and source are found from the dash. In "40
        // 25 0:35 / /mnt/a rw shared:5 - nfs host:/a rw" the dash is field 7, the type 8 and the
        // source 9. A line without both is skipped.
        if (dash + 2 >= fields.size()) continue;
        Mount m;
        m.point = unescape(fields[4]);
        m.type = unescape(fields[dash + 1]);
        m.source = unescape(fields[dash + 2]);
        // These are the file system's own options, after the dash, not the mount point's in field
        // 5; caseSensitive() looks for its names here.
        m.options = dash + 3 < fields.size() ? unescape(fields[dash + 3]) : std::string();
        if (m.point.empty() || m.point.front() != '/') continue;
        mounts.push_back(std::move(m));
    }
    return mounts;
}

void setTableFile(std::filesystem::path file) {
    std::lock_guard<std::mutex> hold(tableFileLock);
    tableFile = std::move(file);
}

std::vector<Mount> table() {
    std::filesystem::path file;
    {
        // Held only to copy the path, so the file is read without the lock.
        std::lock_guard<std::mutex> hold(tableFileLock);
        file = tableFile;
    }
    auto text = readWholeFile(file);
    if (!text) return {};
    return parse(*text);
}

std::optional<Mount> mountOf(const std::vector<Mount>& mounts, std::string_view resolvedPath) {
    const Mount* best = nullptr;
    for (const Mount& m : mounts) {
        if (!isBelow(m.point, resolvedPath)) continue;
        // The longest point is the innermost mount: for "/mnt/a/x", "/mnt/a" beats "/mnt" and "/".
        // On equal length the later entry wins, as a mount placed over another hides it.
        if (!best || m.point.size() >= best->point.size()) best = &m;
    }
    if (!best) return std::nullopt;
    return *best;
}

bool isNetworkType(std::string_view type) {
    static constexpr std::string_view network[] = {"nfs", "nfs4", "cifs", "smb3",       "smbfs",
                                                   "9p",  "afs",  "ceph", "fuse.sshfs", "davfs"};
    for (auto t : network)
        if (type == t) return true;
    return false;
}

bool caseSensitive(const Mount& mount) {
    if (mount.type == "vfat" || mount.type == "msdos" || mount.type == "exfat") return false;
    if (mount.type == "cifs" || mount.type == "smb3") {
        // Without POSIX or Unix extensions the server decides, and Windows
        // and Samba's defaults fold letter case.
        if (hasOption(mount.options, "nocase")) return false;
        return hasOption(mount.options, "posix") || hasOption(mount.options, "unix");
    }
    return true;
}

// Works on the text alone: the path is not looked up and symbolic links stay as they are, so a
// dead share cannot hold it up. "/a/./b/../c//d" becomes "/a/c/d", and an empty path the working
// folder.
std::string lexicalAbsolute(std::string_view path) {
    std::string full;
    if (path.empty() || path.front() != '/') {
        char cwd[PATH_MAX];
        if (::getcwd(cwd, sizeof cwd)) full = cwd;
        full += '/';
    }
    full += path;
    // The parts are views into `full`, which must not change from here on.
    std::vector<std::string_view> parts;
    std::string_view rest = full;
    while (!rest.empty()) {
        std::size_t slash = rest.find('/');
        std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // A ".." at the root stays at the root.
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string out;
    for (auto part : parts) {
        out += '/';
        out += part;
    }
    return out.empty() ? "/" : out;
}

// At most `limit` is spent waiting for the result, whoever started the helper. After a time-out
// the helper stays listed, so later calls for that path join it instead of piling up more stuck
// threads.
Resolved resolveWithin(const std::string& path, std::chrono::milliseconds limit) {
    Jobs& all = jobs();
    std::shared_ptr<Job> job;
    bool start = false;
    {
        std::lock_guard<std::mutex> hold(all.lock);
        auto it = all.running.find(path);
        if (it != all.running.end()) {
            job = it->second;
        } else {
            job = std::make_shared<Job>();
            // Listed under the same lock as the search, so two callers cannot both start a helper
            // for one path.
            all.running.emplace(path, job);
            start = true;
        }
    }
    if (start) {
        try {
            // Detached on purpose: realpath() on a dead share can block in the
            // kernel for good, and the caller must not wait for it.
            std::thread([job, path] {
                // Runs with no lock held, since it may never return.
                Resolved r = realPath(path);
                {
                    // Out of the list before the result is out: a caller that
                    // comes after the result must get a fresh look, not this one.
                    Jobs& all = jobs();
                    std::lock_guard<std::mutex> hold(all.lock);
                    auto it = all.running.find(path);
                    if (it != all.running.end() && it->second == job) all.running.erase(it);
                }
                {
                    std::lock_guard<std::mutex> hold(job->lock);
                    job->result = std::move(r);
                    job->done = true;
                }
                job->finished.notify_all();
            }).detach();
        } catch (const std::system_error&) {
            std::lock_guard<std::mutex> hold(all.lock);
            // No thread will ever finish this job; left in the list, it would make later calls for
            // the path wait in vain.
            all.running.erase(path);
            return Resolved{};
        }
    }
    // The result is copied out under the lock, as several callers may share the job.
    std::unique_lock<std::mutex> hold(job->lock);
    if (!job->finished.wait_for(hold, limit, [&] { return job->done; }))
        return Resolved{Resolved::Status::timedOut, {}};
    return job->result;
}

std::optional<Mount> mountHolding(const std::string& path) {
    Resolved resolved = resolveWithin(path, checkLimit);
    std::string where;
    switch (resolved.status) {
        case Resolved::Status::ok:
            where = resolved.path;
            break;
        case Resolved::Status::timedOut:
            where = lexicalAbsolute(path);  // a dead share: its mount entry still tells
            break;
        case Resolved::Status::failed:
            return std::nullopt;
    }
    // The table is read after resolving, so a mount made on demand by the lookup is already in it.
    return mountOf(table(), where);
}

}  // namespace tw::mounts

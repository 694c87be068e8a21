// A pair's sync computer to computer over loopback, set against an rsync
// daemon serving the same folder in the same run:
//   big    one 1 GiB file, empty destination
//   small  10,000 files of 4 KiB in 100 folders, this computer downloads them
//   upload 10,000 files of 4 KiB in 100 folders, this computer uploads them
//          into an empty shared folder (rsync's client pushes to its daemon)
//   quiet  a pass with nothing to do over 100,000 files of 1 KiB in 1,000 folders
// Every run starts the far side (this application's peer server, or the rsync
// daemon) in a process of its own and syncs from another, fresh each run with
// nothing cached from an earlier pass (as after a restart), so that the peak
// memory printed for each end is that run's alone. Without rsync on the PATH
// only the pair sync is measured.
//   pair_sync [--runs N] [big|small|upload|quiet]...
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "files/LocalFiles.h"
#include "link/PeerLink.h"
#include "server/PeerServer.h"
#include "storage/Store.h"
#include "support/Hex.h"
#include "support/TempDir.h"
#include "support/Waiting.h"
#include "sync/PairSync.h"

namespace {

namespace fs = std::filesystem;
using namespace tw;
using test::Clock;
using test::secondsSince;

constexpr std::int64_t MiB = 1 << 20;
constexpr std::int64_t fileTime = 1'700'000'000'000;

crypto::PrivateKey computerKey() {
    return *crypto::privateKeyFromRaw(test::repeated(0x11, 32));
}

void writeSized(const fs::path& path, std::int64_t size) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string block(static_cast<std::size_t>(std::min<std::int64_t>(size, MiB)), '\0');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
    for (std::int64_t done = 0; done < size; done += static_cast<std::int64_t>(block.size()))
        out.write(block.data(),
                  static_cast<std::streamsize>(std::min<std::int64_t>(block.size(), size - done)));
    out.close();
    LocalFiles::setTime(path.string(), fileTime);
}

// `count` files of `size` bytes spread evenly over `folders` folders below each root.
void writeTree(const std::vector<fs::path>& roots, int folders, int count, std::int64_t size) {
    for (int i = 0; i < count; ++i) {
        const std::string rel = "d" + std::to_string(i % folders) + "/f" + std::to_string(i / folders);
        for (const fs::path& root : roots) writeSized(root / rel, size);
    }
}

// Files and bytes below a folder, to check that a run delivered everything.
std::pair<std::int64_t, std::int64_t> contents(const fs::path& folder) {
    std::int64_t files = 0;
    std::int64_t bytes = 0;
    std::error_code failed;
    for (const auto& entry : fs::recursive_directory_iterator(folder, failed)) {
        if (!entry.is_regular_file()) continue;
        ++files;
        bytes += static_cast<std::int64_t>(entry.file_size());
    }
    return {files, bytes};
}

// A child process doing `body`; its exit status tells success.
pid_t spawn(const std::function<bool()>& body) {
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(body() ? 0 : 1);
    return pid;
}

// Waits for a child; its peak resident memory in KiB, negative when it failed
// (a child that was told to stop may end any way it likes).
long reap(pid_t pid, bool stopped = false) {
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid) return -1;
    const bool good = stopped || (WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return good ? usage.ru_maxrss : -1;
}

long stop(pid_t pid) {
    ::kill(pid, SIGTERM);
    return reap(pid, true);
}

// One run of one tool: seconds from the first connection to the end, and each end's peak.
struct Sample {
    double seconds = -1;
    long clientKiB = -1;
    long serverKiB = -1;
    long serverAtRestKiB = 0;  // the server's resident memory once started, before any link
    bool good() const { return seconds > 0 && clientKiB > 0 && serverKiB > 0; }
};

// Where the runs happen: the far side's shared folder, this computer's
// folder and rsync's copy. A download fills the shared folder and copies into
// the other two; an upload fills this computer's folder and copies from it
// into the shared folder and rsync's copy.
struct Layout {
    fs::path root;
    fs::path source() const { return root / "source"; }
    fs::path local() const { return root / "local"; }
    fs::path rsyncCopy() const { return root / "rsync"; }
    fs::path data() const { return root / "data"; }
    fs::path farData() const { return root / "far-data"; }
};

// ---- the pair sync ----

// Another computer's peer server sharing the source folder with this one, in a
// process of its own. Its port and long-term key come back through a pipe.
struct Far {
    pid_t pid = -1;
    int port = 0;
    crypto::Key32 key{};
};

void serveAsComputer(const Layout& layout, int out) {
    // Never the user's own keyring: the server takes a key for this run.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
    Store store(StorePlace::given(layout.farData()));
    const crypto::Key32 key = crypto::publicKey(computerKey());
    Phone computer;
    computer.id = hex(crypto::sha256(key));
    computer.name = "Bench";
    computer.model = "Mac";
    computer.key.assign(key.begin(), key.end());
    computer.computer = true;
    computer.shared = {SharedFolder{layout.source().string(), "", 0}};
    store.putPhone(computer);
    auto server = std::make_shared<PeerServer>(store);
    server->start({});
    Far far;
    far.port = server->port();
    far.key = crypto::publicKey(store.computerKey());
    if (::write(out, &far, sizeof far) != sizeof far) ::_exit(1);
    ::close(out);
    // Ended by the parent's SIGTERM.
    sigset_t wanted;
    sigemptyset(&wanted);
    sigaddset(&wanted, SIGTERM);
    int signal = 0;
    sigwait(&wanted, &signal);
    ::_exit(0);
}

Far startFar(const Layout& layout) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    // SIGTERM is taken by sigwait in the child, on every thread.
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        serveAsComputer(layout, fds[1]);
    }
    pthread_sigmask(SIG_UNBLOCK, &blocked, nullptr);
    ::close(fds[1]);
    Far far;
    if (::read(fds[0], &far, sizeof far) != sizeof far) far.port = 0;
    far.pid = pid;
    ::close(fds[0]);
    return far;
}

// One pass of the pair over a fresh link, as the sync thread runs it; its seconds, negative on failure.
double syncPass(const Layout& layout, const Far& far) {
    Store store(StorePlace::given(layout.data()));
    Phone phone;
    phone.id = hex(crypto::sha256(far.key));
    phone.name = "Bench computer";
    phone.key.assign(far.key.begin(), far.key.end());
    phone.computer = true;
    Pair pair;
    pair.id = "B0000000-0000-4000-8000-000000000000";
    pair.phoneId = phone.id;
    pair.phonePath = layout.source().string();
    pair.localPath = layout.local().string();

    const auto start = Clock::now();
    PeerLink link;
    PhoneHello hello;
    if (!link.connect("127.0.0.1", far.port, 3000) ||
        link.handshake(computerKey(), "Bench", LinkMode::known, {}, far.key, hello) != LinkStatus::ok)
        return -1;
    PairSync sync(
        link, store, phone, pair, [](const SyncEvent&) {}, [](const PairProgress&) {});
    // More sessions as the engine opens them for another computer.
    sync.openSession = [&far](PeerLink& extra) {
        PhoneHello extraHello;
        return extra.connect("127.0.0.1", far.port, 3000) &&
               extra.handshake(computerKey(), "Bench", LinkMode::known, {}, far.key, extraHello) ==
                   LinkStatus::ok;
    };
    PairState state;
    Listing cache;
    bool touched = false;
    const bool ok = sync.run(state, cache, true, touched);
    link.bye();
    return ok ? secondsSince(start) : -1;
}

// A process's resident memory now, from its status file; 0 when unknown.
long residentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
    return 0;
}

Sample pairSyncRun(const Layout& layout) {
    Sample sample;
    const Far far = startFar(layout);
    int fds[2];
    if (far.port == 0 || ::pipe(fds) != 0) {
        stop(far.pid);
        return sample;
    }
    sample.serverAtRestKiB = residentKiB(far.pid);
    const pid_t client = spawn([&] {
        const double seconds = syncPass(layout, far);
        return ::write(fds[1], &seconds, sizeof seconds) == sizeof seconds && seconds > 0;
    });
    ::close(fds[1]);
    if (::read(fds[0], &sample.seconds, sizeof sample.seconds) != sizeof sample.seconds) sample.seconds = -1;
    ::close(fds[0]);
    sample.clientKiB = reap(client);
    sample.serverKiB = stop(far.pid);
    return sample;
}

// ---- rsync ----

bool haveRsync() {
    return std::system("rsync --version >/dev/null 2>&1") == 0;
}

int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

bool accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// Runs a program with its output discarded.
pid_t run(const std::vector<std::string>& arguments) {
    return spawn([&] {
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        std::vector<char*> argv;
        for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        return false;
    });
}

// The daemon reaps the process that served a connection; until it has, that
// process's peak is not yet part of the daemon's.
void awaitNoChildren(pid_t pid) {
    const fs::path children = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
    test::eventually([&] { return test::readFile(children).find_first_not_of(' ') == std::string::npos; },
                     std::chrono::seconds(10));
}

Sample rsyncRun(const Layout& layout, bool upload) {
    Sample sample;
    const int port = freePort();
    const fs::path config = layout.root / "rsyncd.conf";
    std::string text = "use chroot = false\nlog file = " + (layout.root / "rsyncd.log").string() + "\n";
    // As root the daemon would otherwise serve as nobody, who cannot read the folder.
    if (::getuid() == 0) text += "uid = 0\ngid = 0\n";
    // An upload pushes this computer's folder into the daemon's module.
    text += "[data]\npath = " + (upload ? layout.rsyncCopy() : layout.source()).string() +
            "\nread only = " + (upload ? "false" : "true") + "\n";
    test::writeFile(config, text);
    const pid_t daemon = run({"rsync", "--daemon", "--no-detach", "--config=" + config.string(),
                              "--address=127.0.0.1", "--port=" + std::to_string(port)});
    if (!test::eventually([&] { return accepts(port); }, std::chrono::seconds(10))) {
        stop(daemon);
        return sample;
    }
    awaitNoChildren(daemon);  // the probe's own connection
    const auto start = Clock::now();
    const std::string module = "rsync://127.0.0.1:" + std::to_string(port) + "/data/";
    const pid_t client = upload ? run({"rsync", "-a", layout.local().string() + "/", module})
                                : run({"rsync", "-a", module, layout.rsyncCopy().string() + "/"});
    sample.clientKiB = reap(client);
    sample.seconds = secondsSince(start);
    awaitNoChildren(daemon);
    sample.serverKiB = stop(daemon);
    return sample;
}

// ---- the cases ----

// What a case is judged by.
enum class Measure { mibPerSecond, filesPerSecond, seconds };

struct Case {
    const char* name;
    const char* title;
    // Fills the source (and for a quiet pass both destinations) before the first run.
    std::function<void(const Layout&)> fill;
    Measure measure;
    std::int64_t files = 0;
    std::int64_t bytes = 0;
    bool upload = false;  // this computer's folder is the one filled
    // A copy starts each run with an empty destination; a quiet pass keeps everything.
    bool copies() const { return measure != Measure::seconds; }
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Medians of the good runs; the peaks are the largest seen.
struct Summary {
    std::vector<double> seconds;
    long clientKiB = 0;
    long serverKiB = 0;
    long serverAtRestKiB = 0;
    int failed = 0;

    void add(const Sample& sample) {
        if (!sample.good()) {
            ++failed;
            return;
        }
        seconds.push_back(sample.seconds);
        clientKiB = std::max(clientKiB, sample.clientKiB);
        serverKiB = std::max(serverKiB, sample.serverKiB);
        serverAtRestKiB = std::max(serverAtRestKiB, sample.serverAtRestKiB);
    }
};

double figure(const Case& c, double seconds) {
    switch (c.measure) {
        case Measure::mibPerSecond:
            return static_cast<double>(c.bytes) / MiB / seconds;
        case Measure::filesPerSecond:
            return static_cast<double>(c.files) / seconds;
        case Measure::seconds:
            break;
    }
    return seconds;
}

std::string formatted(const Case& c, double seconds) {
    static constexpr const char* formats[] = {"%.0f MiB/s", "%.0f files/s", "%.2f s"};
    char text[64];
    std::snprintf(text, sizeof text, formats[static_cast<int>(c.measure)], figure(c, seconds));
    return text;
}

void printLine(const char* tool, const Case& c, const Summary& summary) {
    if (summary.seconds.empty()) {
        std::printf("  %-10s failed\n", tool);
        return;
    }
    std::printf("  %-10s %-14s peak %6.1f MiB (client) / %6.1f MiB (server)", tool,
                formatted(c, median(summary.seconds)).c_str(), summary.clientKiB / 1024.0,
                summary.serverKiB / 1024.0);
    if (summary.serverAtRestKiB > 0) std::printf(", at rest %.1f MiB", summary.serverAtRestKiB / 1024.0);
    if (summary.failed > 0) std::printf("  (%d runs failed)", summary.failed);
    std::printf("\n");
}

// Checks a destination after a copy; a quiet pass has nothing to check.
bool delivered(const Case& c, const fs::path& folder) {
    if (!c.copies()) return true;
    const auto [files, bytes] = contents(folder);
    if (files == c.files && bytes == c.bytes) return true;
    std::printf("  %s holds %lld files, %lld bytes\n", folder.filename().c_str(),
                static_cast<long long>(files), static_cast<long long>(bytes));
    return false;
}

// Where a copy of each tool lands.
fs::path destination(const Layout& layout, const Case& c, bool rsync) {
    if (rsync) return layout.rsyncCopy();
    return c.upload ? layout.source() : layout.local();
}

void runCase(const Layout& layout, const Case& c, int runs, bool rsync) {
    for (const fs::path& folder : {layout.source(), layout.local(), layout.rsyncCopy(), layout.data()})
        fs::remove_all(folder);
    fs::remove_all(layout.farData());
    fs::create_directories(layout.source());
    fs::create_directories(layout.local());
    c.fill(layout);
    if (!c.copies()) {
        // Both tools record the agreement once (the base, the folders' times) before any quiet pass.
        pairSyncRun(layout);
        if (rsync) rsyncRun(layout, c.upload);
    }
    std::printf("%s\n", c.title);
    Summary ours;
    Summary theirs;
    for (int i = 0; i < runs; ++i) {
        for (const bool tool : {false, true}) {
            if (tool && !rsync) continue;
            const fs::path into = destination(layout, c, tool);
            if (c.copies()) {
                fs::remove_all(into);
                fs::remove_all(layout.data());
                fs::remove_all(layout.farData());
                fs::create_directories(into);
            }
            ::sync();  // the last run's written pages do not weigh on this one
            Sample sample = tool ? rsyncRun(layout, c.upload) : pairSyncRun(layout);
            if (!delivered(c, into)) sample.seconds = -1;
            (tool ? theirs : ours).add(sample);
        }
    }
    printLine("Twinshelf", c, ours);
    if (!rsync) return;
    printLine("rsync", c, theirs);
    if (ours.seconds.empty() || theirs.seconds.empty()) return;
    const double ratio = figure(c, median(ours.seconds)) / figure(c, median(theirs.seconds));
    std::printf("  ratio to rsync: %.2fx %s\n", ratio,
                c.copies() ? "(higher is faster)" : "(time; lower is faster)");
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 3;
    std::set<std::string> only;  // case names; none runs them all
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else
            only.insert(argument);
    }
    test::TempDir dir;
    const Layout layout{dir.path()};
    const bool rsync = haveRsync();
    std::printf("computer to computer over loopback, medians of %d runs, peaks the largest seen%s\n", runs,
                rsync ? "" : "; rsync not found, measuring the pair sync alone");

    const std::vector<Case> cases = {
        {"big", "one 1 GiB file, empty destination",
         [](const Layout& l) { writeSized(l.source() / "big.bin", 1024 * MiB); }, Measure::mibPerSecond, 1,
         1024 * MiB},
        {"small", "10,000 files of 4 KiB in 100 folders, this computer downloads them",
         [](const Layout& l) { writeTree({l.source()}, 100, 10'000, 4096); }, Measure::filesPerSecond, 10'000,
         10'000 * 4096},
        {"upload",
         "10,000 files of 4 KiB in 100 folders, this computer uploads them into an empty shared folder",
         [](const Layout& l) { writeTree({l.local()}, 100, 10'000, 4096); }, Measure::filesPerSecond, 10'000,
         10'000 * 4096, true},
        {"quiet", "pass with nothing to do, 100,000 files of 1 KiB in 1,000 folders, in a fresh process",
         [](const Layout& l) {
             writeTree({l.source(), l.local(), l.rsyncCopy()}, 1000, 100'000, 1024);
         },
         Measure::seconds, 100'000, 100'000 * 1024},
    };
    for (const Case& c : cases) {
        if (only.empty() || only.count(c.name)) runCase(layout, c, runs, rsync);
    }
    return 0;
}

// A pair's sync over a loopback link: a first sync of many small files, a
// first sync of one large file, and a pass with nothing to do over many
// unchanged files. The far side is the test device, or with "--computer" this
// application's own peer server as another computer runs it. It runs in a
// process of its own and each case in another, so that the peak memory
// printed is the sync's alone.
//   pair_sync [--computer] [small|big|many]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "link/PeerLink.h"
#include "server/PeerServer.h"
#include "storage/Store.h"
#include "support/DeviceTestServer.h"
#include "support/Hex.h"
#include "support/TempDir.h"
#include "support/Waiting.h"
#include "sync/LocalFiles.h"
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

crypto::PrivateKey deviceKey() {
    return *crypto::privateKeyFromRaw(test::repeated(0x22, 32));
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

// The far side in a child process.
struct Far {
    pid_t pid = -1;
    int port = 0;
    crypto::Key32 key{};  // its long-term public key
};

// A peer server that knows this computer and shares the device folder with it.
std::shared_ptr<PeerServer> startServer(Store& store, const fs::path& shared) {
    const crypto::Key32 key = crypto::publicKey(computerKey());
    Phone computer;
    computer.id = hex(crypto::sha256(key));
    computer.name = "Bench";
    computer.model = "Mac";
    computer.key.assign(key.begin(), key.end());
    computer.computer = true;
    computer.shared = {SharedFolder{shared.string(), "", 0}};
    store.putPhone(computer);
    auto server = std::make_shared<PeerServer>(store);
    server->start({});
    return server;
}

Far startFar(const fs::path& root, bool computer) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        Far far;
        std::unique_ptr<test::DeviceTestServer> device;
        std::unique_ptr<Store> store;
        std::shared_ptr<PeerServer> server;
        if (computer) {
            // Never the user's own keyring: the server takes a key for this run.
            ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
            store = std::make_unique<Store>(root / "far-data");
            server = startServer(*store, root / "device/Docs");
            far.port = server->port();
            far.key = crypto::publicKey(store->computerKey());
        } else {
            device = std::make_unique<test::DeviceTestServer>(root / "device", deviceKey());
            device->knowComputer(crypto::publicKey(computerKey()));
            far.port = device->port();
            far.key = crypto::publicKey(deviceKey());
        }
        if (::write(fds[1], &far, sizeof far) != sizeof far) ::_exit(1);
        ::close(fds[1]);
        while (true) ::pause();  // ended by the parent's signal
    }
    ::close(fds[1]);
    Far far;
    if (::read(fds[0], &far, sizeof far) != sizeof far) far.port = 0;
    far.pid = pid;
    ::close(fds[0]);
    return far;
}

void stopDevice(pid_t pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// Runs the body in a child process and prints the child's peak resident memory.
void measured(const char* name, const std::function<void()>& body) {
    std::fflush(stdout);
    pid_t pid = ::fork();
    if (pid == 0) {
        body();
        std::fflush(stdout);
        ::_exit(0);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    std::printf("  %-40s peak RSS %ld KiB%s\n", name, usage.ru_maxrss,
                WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "" : "  (child failed)");
}

struct Bench {
    fs::path root;
    Far far;
    std::unique_ptr<Store> store;
    Phone phone;
    Pair pair;
    Listing cache;

    Bench(fs::path r, const Far& f, bool computer) : root(std::move(r)), far(f) {
        store = std::make_unique<Store>(root / "data");
        phone.id = hex(crypto::sha256(far.key));
        phone.name = computer ? "Bench computer" : "Bench iPhone";
        phone.key.assign(far.key.begin(), far.key.end());
        phone.computer = computer;
        pair.id = "B0000000-0000-4000-8000-000000000000";
        pair.phoneId = phone.id;
        pair.phonePath = computer ? (root / "device/Docs").string() : "/Docs";
        pair.localPath = (root / "local").string();
    }

    // One pass; its seconds, or a negative number when it failed.
    double pass(bool rescan, PairState& state) {
        PeerLink link;
        PhoneHello hello;
        if (!link.connect("127.0.0.1", far.port, 3000) ||
            link.handshake(computerKey(), "Bench", LinkMode::known, {}, far.key, hello) != LinkStatus::ok)
            return -1;
        PairSync sync(
            link, *store, phone, pair, [](const SyncEvent&) {}, [](const PairProgress&) {});
        bool touched = false;
        const auto start = Clock::now();
        const bool ok = sync.run(state, cache, rescan, touched);
        const double seconds = secondsSince(start);
        link.bye();
        return ok ? seconds : -1;
    }
};

using Pass = std::pair<const char*, std::function<void(Bench&)>>;

// One case: fresh folders filled by `fill`, the far side in its own process,
// and each pass in a measured child of its own.
void runCase(const fs::path& root, bool computer, const std::function<void()>& fill,
             const std::vector<Pass>& passes) {
    for (const char* folder : {"device", "local", "data", "far-data"}) fs::remove_all(root / folder);
    fs::create_directories(root / "device/Docs");
    fs::create_directories(root / "local");
    fill();
    const Far far = startFar(root, computer);
    for (const auto& [name, body] : passes) {
        measured(name, [&] {
            Bench bench(root, far, computer);
            body(bench);
        });
    }
    stopDevice(far.pid);
}

}  // namespace

int main(int argc, char** argv) {
    bool computer = false;
    std::string only;  // a case name ("small", "big", "many") runs that case alone
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--computer")
            computer = true;
        else
            only = argv[i];
    }
    auto wanted = [&](const char* name) { return only.empty() || only == name; };
    test::TempDir dir;
    const fs::path root = dir.path();
    std::printf("pair sync over loopback (%s in its own process)\n",
                computer ? "another computer's peer server" : "device");

    if (wanted("small")) {
        runCase(root, computer,
                [&] {
                    for (int i = 0; i < 10'000; ++i)
                        writeSized(root / "device/Docs/small" / ("f" + std::to_string(i)), 4096);
                },
                {{"first sync, 10,000 files of 4 KiB", [](Bench& bench) {
                      PairState state;
                      const double seconds = bench.pass(true, state);
                      std::printf("first sync of 10,000 x 4 KiB: %.2f s, %.0f files/s (%s)\n", seconds,
                                  10'000 / seconds, state.text.c_str());
                  }}});
    }
    if (wanted("big")) {
        runCase(root, computer, [&] { writeSized(root / "device/Docs/big.bin", 1024 * MiB); },
                {{"first sync, one file of 1 GiB", [](Bench& bench) {
                      PairState state;
                      const double seconds = bench.pass(true, state);
                      std::printf("first sync of 1 GiB: %.2f s, %.0f MB/s (%s)\n", seconds,
                                  1024.0 * MiB / 1e6 / seconds, state.text.c_str());
                  }}});
    }
    // 100,000 unchanged files: equal on both sides, recorded by a first pass.
    if (wanted("many")) {
        runCase(root, computer,
                [&] {
                    for (int folder = 0; folder < 100; ++folder) {
                        for (int i = 0; i < 1000; ++i) {
                            const std::string rel =
                                "d" + std::to_string(folder) + "/f" + std::to_string(i) + ".txt";
                            writeSized(root / "device/Docs" / rel, 100);
                            writeSized(root / "local" / rel, 100);
                        }
                    }
                },
                {{"first pass over 100,000 equal files",
                  [](Bench& bench) {
                      PairState state;
                      const double seconds = bench.pass(true, state);
                      std::printf("first pass, 100,000 equal files recorded: %.2f s (%s)\n", seconds,
                                  state.text.c_str());
                  }},
                 {"nothing to do over 100,000 files", [](Bench& bench) {
                      PairState state;
                      const double scanned = bench.pass(true, state);
                      const double cached = bench.pass(false, state);
                      std::printf(
                          "nothing to do, 100,000 files: %.2f s with a scan, %.2f s from the cache (%s)\n",
                          scanned, cached, state.text.c_str());
                  }}});
    }
    return 0;
}

// Throughput of a download and an upload over a loopback link to the test
// device, and the process's peak memory after each size: streaming keeps the
// peak flat however large the file is.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "link/PeerLink.h"
#include "support/DeviceTestServer.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using namespace tw;

constexpr std::int64_t MiB = 1 << 20;

// Writes whole blocks of 1 MiB, so size must be a multiple of that for the file to match it, as
// both sizes in main are.
void writeFileOfSize(const fs::path& path, std::int64_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string block(MiB, '\0');
    // As 131 is odd, the pattern runs through all 256 byte values before it repeats.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
    for (std::int64_t done = 0; done < size; done += MiB) out.write(block.data(), MiB);
}

// The highest resident size this process has reached so far, in KiB on Linux. It never falls, and
// it counts the test device too, which runs in the same process.
long peakRssKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Decimal megabytes: 64 MiB is 67.1 MB, so half a second gives 134.2 MB/s.
double mbPerSecond(std::int64_t bytes, std::chrono::steady_clock::time_point start) {
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return static_cast<double>(bytes) / 1e6 / seconds;
}

bool roundTrip(const fs::path& root, test::DeviceTestServer& device, const crypto::PrivateKey& computer,
               std::int64_t size) {
    const std::string name = "file-" + std::to_string(size);
    // Both source files are written before any clock starts, so creating them is not part of
    // either rate.
    writeFileOfSize(root / "device" / (name + ".bin"), size);
    writeFileOfSize(root / "local" / (name + ".up"), size);

    PeerLink link;
    PhoneHello hello;
    const auto devicePublic = device.publicKey();
    if (!link.connect("127.0.0.1", device.port(), 3000) ||
        link.handshake(computer, "Bench", LinkMode::known, {}, devicePublic, hello) != LinkStatus::ok) {
        std::printf("cannot link: %s\n", link.lastError().c_str());
        return false;
    }
    std::string error;
    auto start = std::chrono::steady_clock::now();
    auto down = link.download("/" + name + ".bin", (root / "local" / (name + ".down")).string(), 0, error);
    // A transfer can fail in two ways: no reply at all, or a reply that carries an error. The null
    // check has to come first.
    if (!down || !jsonError(down).empty()) {
        std::printf("download failed: %s\n", error.c_str());
        return false;
    }
    const double downRate = mbPerSecond(size, start);
    // Read before the upload starts, so that the first peak belongs to the download. The one
    // printed last covers both directions.
    const long afterDownload = peakRssKiB();

    start = std::chrono::steady_clock::now();
    auto up = link.upload("/" + name + ".up", (root / "local" / (name + ".up")).string(), size, 0, error);
    if (!up || !jsonError(up).empty()) {
        std::printf("upload failed: %s\n", error.c_str());
        return false;
    }
    const double upRate = mbPerSecond(size, start);
    link.bye();
    std::printf("%5lld MiB  download %7.1f MB/s (peak RSS %ld KiB)  upload %7.1f MB/s (peak RSS %ld KiB)\n",
                static_cast<long long>(size / MiB), downRate, afterDownload, upRate, peakRssKiB());
    // Tries every suffix in both folders, though not every combination exists; removing a missing
    // file is no error. This frees the disk before the next, larger size.
    for (const char* suffix : {".bin", ".down", ".up"}) {
        fs::remove(root / "device" / (name + suffix));
        fs::remove(root / "local" / (name + suffix));
    }
    return true;
}

}  // namespace

int main() {
    test::TempDir dir;
    fs::create_directories(dir / "device");
    fs::create_directories(dir / "local");
    const crypto::PrivateKey computer = crypto::generatePrivateKey();
    test::DeviceTestServer device(dir / "device");
    // The device learns this computer's key before the worker starts, because roundTrip links in
    // the known mode.
    device.knowComputer(crypto::publicKey(computer));
    std::printf("loopback link, both ends in this process; MB = 10^6 bytes\n");
    std::printf("peak RSS before any transfer: %ld KiB\n", peakRssKiB());
    // Transfers run on a thread of their own, as the sync thread runs them.
    bool ok = true;
    std::thread worker([&] {
        // The small size must go first: the peak never falls, so after 1024 MiB the 64 MiB line
        // would only repeat the larger run's peak. A failure skips what remains.
        for (std::int64_t size : {64 * MiB, 1024 * MiB})
            if (ok) ok = roundTrip(dir.path(), device, computer, size);
    });
    // The worker writes ok by reference, so it may be read only after the join.
    worker.join();
    return ok ? 0 : 1;
}

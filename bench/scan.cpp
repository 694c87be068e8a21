// Scans a generated tree of 100,000 files in 1,000 folders and compares the
// time with find(1) stating the same entries.
//   bench_scan [folder]   (default: a fresh folder under the temporary folder)

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "files/FolderScan.h"

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

namespace {

long peakKiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

double seconds(Steady::duration d) {
    return std::chrono::duration<double>(d).count();
}

// 10 top folders with 99 subfolders each: 1,000 folders, 100 files in each.
void generate(const fs::path& root) {
    int folders = 0;
    for (int top = 0; top < 10; ++top) {
        fs::path topFolder = root / ("group " + std::to_string(top));
        // The top folder is in the list as well, so it gets files of its own: 10 times (1 + 99)
        // makes the 1,000 folders.
        std::vector<fs::path> all{topFolder};
        for (int sub = 0; sub < 99; ++sub) all.push_back(topFolder / ("folder-" + std::to_string(sub)));
        for (const fs::path& folder : all) {
            fs::create_directories(folder);
            ++folders;
            for (int f = 0; f < 100; ++f) {
                // Every tenth name carries an accent, to keep normalization honest.
                std::string name =
                    (f % 10 == 0 ? "r\xC3\xA9sum\xC3\xA9-" : "file-") + std::to_string(f) + ".txt";
                // File number f holds f bytes, so sizes run from 0 to 99 and each folder has one
                // empty file.
                std::ofstream(folder / name) << std::string(static_cast<std::size_t>(f), 'x');
            }
        }
    }
    std::printf("generated %d folders, %d files under %s\n", folders, folders * 100, root.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    fs::path root;
    bool made = false;
    if (argc > 1) {
        root = argv[1];
    } else {
        // mkdtemp overwrites the six X characters in place, so it needs a writable string, which
        // afterwards holds the real path.
        std::string pattern = (fs::temp_directory_path() / "twinshelf-bench.XXXXXX").string();
        if (!::mkdtemp(pattern.data())) return 1;
        root = pattern;
        made = true;
    }
    // A folder that already has content is scanned as it stands. An empty one given by the caller
    // is filled and kept afterwards.
    if (fs::is_empty(root)) generate(root);

    // Taken after generating, so the starting peak already includes that work.
    long before = peakKiB();
    std::size_t entries = 0;
    double best = 1e9;
    for (int round = 0; round < 3; ++round) {
        // A new listing each round, so that no round adds to the entries of the one before.
        tw::Listing items;
        auto start = Steady::now();
        tw::LocalFiles::scan(root.string(), "", items);
        double took = seconds(Steady::now() - start);
        entries = items.size();
        // The fastest round counts, as the first may still be reading folders from disk. By the
        // time find runs, the scans have already warmed the cache for it.
        best = std::min(best, took);
        std::printf("scan round %d: %zu entries in %.3f s\n", round + 1, entries, took);
    }
    long after = peakKiB();

    // Printing size and modification time makes find stat each entry instead of only reading
    // names.
    std::string command = "find '" + root.string() + "' -printf '%s %T@ %i\\n' > /dev/null";
    auto start = Steady::now();
    // This is the raw wait status: 0 means success, while an exit code of 1 shows as 256. The time
    // includes starting the shell.
    int status = std::system(command.c_str());
    double find = seconds(Steady::now() - start);

    std::printf("scan: %.0f entries/s (best of 3, %.3f s)\n", static_cast<double>(entries) / best, best);
    std::printf("find -printf over the same tree: %.3f s (status %d), %.0f entries/s\n", find, status,
                static_cast<double>(entries) / find);
    std::printf("peak memory: %ld KiB (%ld KiB before scanning)\n", after, before);
    // Only a folder created here is removed, never one named on the command line.
    if (made) fs::remove_all(root);
    return 0;
}

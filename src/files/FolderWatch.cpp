#include "files/FolderWatch.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <system_error>
#include <unordered_set>

#include "files/LocalFiles.h"
#include "files/PathRules.h"
#include "platform/FsWatch.h"
#include "platform/Unicode.h"

namespace tw {
namespace {

using Steady = std::chrono::steady_clock;
constexpr auto latency = std::chrono::milliseconds(300);
// How often events are read while a delivery waits: often enough that the
// kernel's queue of them does not overflow.
constexpr auto readEvery = std::chrono::milliseconds(20);

// Paths that are not UTF-8 cannot travel as text; no listing holds them either.
std::vector<std::string> textPaths(const std::vector<std::string>& paths) {
    std::vector<std::string> kept;
    kept.reserve(paths.size());
    for (const auto& path : paths)
        if (unicode::isValidUtf8(path)) kept.push_back(path);
    return kept;
}

}  // namespace

struct FolderWatch::Core {
    // Set once at creation.
    const std::string folder;
    const OnChange onChange;
    const OnPaths onPaths;
    int wakeFd = -1;

    // Touched only by the watch thread once it runs.
    fswatch::TreeWatch tree;

    std::atomic<bool> stopping{false};

    mutable std::mutex lock;  // guards okValue
    bool okValue = false;

    std::mutex stopLock;  // guards the owner's thread handle during stop

    Core(std::string f, OnChange c, OnPaths p)
        : folder(std::move(f)), onChange(std::move(c)), onPaths(std::move(p)) {}
    ~Core() {
        if (wakeFd >= 0) ::close(wakeFd);
    }

    void setOk(bool value) {
        std::lock_guard<std::mutex> hold(lock);
        okValue = value;
    }

    void deliver(const std::vector<std::string>& paths, bool full) {
        // An owner's exception must not end the thread, and with it the process.
        try {
            if (onChange) onChange();
            if (onPaths) onPaths(textPaths(paths), full);
        } catch (...) {
        }
    }

    void run() {
        ::pthread_setname_np(::pthread_self(), "Twinshelf.watch");
        std::vector<std::string> paths;
        std::unordered_set<std::string> listed;
        bool full = false;
        bool pending = false;
        Steady::time_point lastDelivery = Steady::time_point::min();
        while (!stopping.load()) {
            int timeout = -1;
            if (pending) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(lastDelivery + latency -
                                                                                  Steady::now());
                timeout = left.count() < 0 ? 0 : static_cast<int>(left.count()) + 1;
                timeout = std::min(timeout, static_cast<int>(readEvery.count()));
            }
            // While a delivery waits, events pile up in the kernel and are read
            // in bursts: a busy folder does not wake this thread for each one.
            pollfd fds[2] = {{pending ? -1 : tree.fd(), POLLIN, 0}, {wakeFd, POLLIN, 0}};
            if (::poll(fds, 2, timeout) < 0 && errno != EINTR) {
                setOk(false);
                return;
            }
            if (stopping.load()) return;
            if (pending || (fds[0].revents & POLLIN)) {
                fswatch::Batch batch = tree.read();
                if (batch.rootGone) setOk(false);
                if (!tree.complete()) setOk(false);
                if (batch.rootGone || batch.overflow) full = pending = true;
                for (auto& path : batch.paths) {
                    if (LocalFiles::ignored(lastPart(path), false)) continue;
                    if (listed.insert(path).second) paths.push_back(std::move(path));
                    pending = true;
                }
            }
            // The first change after a quiet spell goes out at once; later ones wait for the latency.
            Steady::time_point now = Steady::now();
            if (pending && now >= lastDelivery + latency) {
                deliver(paths, full);
                lastDelivery = now;
                paths.clear();
                listed.clear();
                full = pending = false;
            }
        }
    }
};

FolderWatch::FolderWatch(std::string folder, OnChange onChange, OnPaths onPaths)
    : core(std::make_shared<Core>(std::move(folder), std::move(onChange), std::move(onPaths))) {
    if (!LocalFiles::isDirectory(core->folder)) return;
    if (!core->tree.start(core->folder)) return;
    core->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (core->wakeFd < 0) return;
    core->setOk(core->tree.complete());
    try {
        thread = std::thread([c = core] { c->run(); });
    } catch (const std::system_error&) {
        core->setOk(false);
    }
}

FolderWatch::~FolderWatch() {
    stop();
}

const std::string& FolderWatch::folder() const {
    return core->folder;
}

bool FolderWatch::ok() const {
    std::lock_guard<std::mutex> hold(core->lock);
    return core->okValue;
}

void FolderWatch::stop() {
    {
        std::lock_guard<std::mutex> hold(core->stopLock);
        if (thread.joinable()) {
            core->stopping.store(true);
            std::uint64_t one = 1;
            [[maybe_unused]] auto written = ::write(core->wakeFd, &one, sizeof one);
            if (thread.get_id() == std::this_thread::get_id())
                thread.detach();  // stopped from its own callback: it ends when that returns, holding its own
                                  // Core
            else
                thread.join();
        }
    }
    core->setOk(false);
}

}  // namespace tw

// Starts the real application on a data folder with 10 devices and 50 pairs and
// prints the time from exec to its main window being mapped, its CPU use while
// idle, and its peak resident memory. Needs an X display (xvfb-run) and, so
// that its server meets nothing else, a network namespace of its own:
//   tests/support/with-services.sh --services=netns --
//       xvfb-run -a -s "-screen 0 1280x800x24" build/bench/app_startup [idle seconds, default 60]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "storage/Store.h"
#include "support/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;

// Fills the data folder the application will open. The store is local to this function, so it is
// destroyed before main launches the application on the same folder.
void seed(const std::filesystem::path& data, const std::filesystem::path& folders) {
    tw::Store store(tw::StorePlace::given(data));
    for (int d = 0; d < 10; ++d) {
        // One digit repeated 64 times, so device 3 is sixty-four 3s. The index must stay within
        // the ten-character string, which caps this scheme at ten devices.
        const std::string id(64, "0123456789"[d]);
        // Unreachable on purpose: every pass tries and fails, as with devices away.
        store.putPhone(tw::Phone{.id = id,
                                 .name = "Device " + std::to_string(d),
                                 .custom = "",
                                 .model = "iPhone14,2",
                                 .key = tw::Bytes(32, static_cast<std::uint8_t>(d)),
                                 .host = "127.0.0.1",
                                 .port = 9,
                                 .computer = false,
                                 .shared = {}});
        for (int p = 0; p < 5; ++p) {
            const auto local = folders / ("d" + std::to_string(d) + "p" + std::to_string(p));
            std::filesystem::create_directories(local);
            // The id's last group is ten zeros plus one digit each for d and p: device 3, pair 4
            // ends in 34. Both must stay below 10, or the group grows past twelve characters.
            store.putPair(
                tw::Pair{.id = "00000000-0000-4000-8000-0000000000" + std::to_string(d) + std::to_string(p),
                         .phoneId = id,
                         .phonePath = "Folder " + std::to_string(p),
                         .phoneTitle = "",
                         .phoneFolder = 0,
                         .localPath = local.string(),
                         .allowDeletes = 0});
        }
    }
}

// The parent gets the child's pid back at once. The child never returns from here: either execl
// replaces it, or it ends with 127 through _exit, which skips the exit handlers and stdio buffers
// copied from the parent.
pid_t launch(const std::filesystem::path& home, const std::filesystem::path& data) {
    const pid_t child = ::fork();
    if (child != 0) return child;
    ::setenv("HOME", home.c_str(), 1);
    // These variables take precedence over HOME, so values inherited from the user's session would
    // lead the application to the user's real folders. Each gets a folder named after the variable
    // itself.
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        ::setenv(name, (home / name).c_str(), 1);
    const auto runtime = home / "runtime";
    std::filesystem::create_directories(runtime);
    // The XDG rules want the runtime folder open to its owner alone, while create_directories
    // leaves the mode to the umask.
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    const std::string dataOption = "--data=" + data.string();
    ::execl(TWINSHELF_EXECUTABLE, TWINSHELF_EXECUTABLE, dataOption.c_str(), nullptr);
    ::_exit(127);
}

// Waits for a top-level window at least as wide as the main window to be mapped.
bool waitForMainWindow(xcb_connection_t* x, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        // Polling does not block, so the deadline is still checked when no event comes. The 200
        // microsecond pause bounds how much waiting adds to the measured time without keeping a
        // core busy.
        xcb_generic_event_t* event = xcb_poll_for_event(x);
        if (!event) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            continue;
        }
        bool found = false;
        // The top bit only marks events sent by another client, so it is masked off before
        // comparing.
        if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY) {
            const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
            // A map event carries no size, so the server is asked for it. The reply is null if the
            // window has already gone, and the search then goes on. Replies and events are both
            // allocated by xcb and must be freed here.
            if (auto* geometry = xcb_get_geometry_reply(x, xcb_get_geometry(x, map->window), nullptr)) {
                found = geometry->width >= 900;
                std::free(geometry);
            }
        }
        std::free(event);
        if (found) return true;
    }
    return false;
}

// User plus system time since the process began, in seconds: 150 ticks at 100 ticks a second give
// 1.5. One reading includes start-up, so main subtracts two.
double cpuSeconds(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), {});
    // The second field is the program's name in parentheses and may itself hold spaces or
    // parentheses. Reading from two characters after the last ')' starts reliably at field 3.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string skip;
    long utime = 0, stime = 0;
    // Skips fields 3 to 13, which leaves the stream at field 14, the user time, followed by field
    // 15, the system time.
    for (int i = 3; i < 14; ++i) fields >> skip;
    fields >> utime >> stime;
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The kernel's high-water mark, with its padding and unit left in the text. It has to be read
// while the process still runs, so main calls this before sending SIGTERM.
std::string peakMemory(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(file, line);)
        if (line.starts_with("VmHWM:")) return line.substr(6);
    return "?";
}

}  // namespace

int main(int argc, char** argv) {
    const int idleSeconds = argc > 1 ? std::atoi(argv[1]) : 60;
    // Line buffering shows each result as it is measured, even into a pipe, where stdout would
    // otherwise be fully buffered.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    tw::test::TempDir dir;
    seed(dir / "data", dir / "folders");

    xcb_connection_t* x = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(x)) {
        std::fprintf(stderr, "app_startup: no X display (run it under xvfb-run)\n");
        return 1;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    // On the root window this mask reports the mapping of its direct children, which is how
    // another client's top-level windows become visible here.
    xcb_change_window_attributes(x, screen->root, XCB_CW_EVENT_MASK, &mask);
    // Requests sit in xcb's buffer until flushed. Without this the application could map its
    // window before the server had been told to report it.
    xcb_flush(x);

    // Taken before the fork, so the figure also covers the fork and the child's preparation of its
    // environment.
    const auto start = Clock::now();
    const pid_t app = launch(dir.path(), dir / "data");
    if (!waitForMainWindow(x, std::chrono::seconds(30))) {
        std::fprintf(stderr, "app_startup: the main window did not appear\n");
        ::kill(app, SIGKILL);
        return 1;
    }
    const double shownMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::printf("exec to window shown: %.0f ms\n", shownMs);

    std::this_thread::sleep_for(std::chrono::seconds(2));  // let start-up work settle before measuring idle
    const double before = cpuSeconds(app);
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    const double used = cpuSeconds(app) - before;
    // The percentage is of one core: 0.6 s used over 60 s prints as 1.00 %.
    std::printf("idle CPU over %d s: %.2f s (%.2f %%)\n", idleSeconds, used, 100.0 * used / idleSeconds);
    std::printf("peak memory (10 devices, 50 pairs): %s\n", peakMemory(app).c_str());

    ::kill(app, SIGTERM);
    // Waiting for the exit keeps dir, and with it the data folder, alive until the application has
    // ended.
    int status = 0;
    ::waitpid(app, &status, 0);
    xcb_disconnect(x);
    return 0;
}

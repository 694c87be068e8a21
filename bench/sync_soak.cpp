// Random edits on both sides of one pair while the pair sync runs over and
// over through a slowed link; then passes until both sides agree. Every
// version either side wrote must still be found on one side or the other:
// edits only make files and append lines, each line unique, so a line that is
// nowhere is a version lost.
//   sync_soak [--seed N] [--delay MS] [--seconds S] [--far computer|phone]
// computer: this application's peer server; phone: the tests' stand-in for the
// companion app. The delay is added to every piece of data in each direction.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "files/LocalFiles.h"
#include "link/PeerLink.h"
#include "server/PeerServer.h"
#include "storage/Store.h"
#include "support/DeviceTestServer.h"
#include "support/Hex.h"
#include "support/TempDir.h"
#include "sync/PairSync.h"

namespace {

namespace fs = std::filesystem;
using namespace tw;
using Clock = std::chrono::steady_clock;

// Forwards loopback connections to a port, each piece of data held back by
// the delay in both directions (latency, not a bandwidth limit).
class SlowLink {
public:
    // The address leaves the port at zero, so the kernel picks a free one and getsockname reads it
    // back for port(). The acceptor thread starts last, once the descriptor it polls is listening
    // and the port is known.
    SlowLink(int target, std::chrono::milliseconds delay) : target(target), delay(delay) {
        listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listenFd, 16) != 0 ||
            ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            std::perror("slow link");
            std::exit(2);
        }
        listenPort = ntohs(address.sin_port);
        acceptor = std::thread([this] { acceptLoop(); });
    }
    // The flag goes up first, then the acceptor is joined, so no pump can be added once the
    // joining of pumps starts. Both loops poll for at most 100 ms at a time and then look at the
    // flag again; pieces already queued still wait for their due time. The pumps never take this
    // lock, so joining them while holding it cannot deadlock.
    ~SlowLink() {
        stopping = true;
        acceptor.join();
        ::close(listenFd);
        std::lock_guard hold(lock);
        for (auto& thread : pumps) thread.join();
    }
    int port() const { return listenPort; }

private:
    void acceptLoop() {
        while (!stopping) {
            pollfd p{listenFd, POLLIN, 0};
            // A time-out leads back to the check of stopping; a plain blocking accept would hold
            // up the destructor's join until someone connected.
            if (::poll(&p, 1, 100) <= 0) continue;
            const int in = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (in < 0) continue;
            const int out = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<std::uint16_t>(target));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            // When the target refuses, the accepted connection is closed as well, so the client
            // sees its link end instead of waiting on it.
            if (::connect(out, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                ::close(in);
                ::close(out);
                continue;
            }
            // Each end is closed by the pump that writes to it, once the other end is done.
            auto ends = std::make_shared<std::pair<int, int>>(in, out);
            std::lock_guard hold(lock);
            // Two pumps for a connection, one for each direction, so traffic one way does not wait
            // on traffic the other way.
            pumps.emplace_back([this, in, out, ends] { pump(in, out); });
            pumps.emplace_back([this, in, out, ends] { pump(out, in); });
        }
    }

    // Reads `from` and writes each piece to `to` once it is `delay` old.
    void pump(int from, int to) {
        struct Piece {
            Clock::time_point due;
            std::string bytes;
        };
        // Guards queue and ended, which the reading loop fills and sets and the writer thread
        // empties and tests.
        std::mutex queueLock;
        std::condition_variable arrived;
        std::deque<Piece> queue;
        bool ended = false;
        // The writer uses this call's locals by reference, so pump must join it before returning.
        std::thread writer([&] {
            for (;;) {
                std::unique_lock hold(queueLock);
                arrived.wait(hold, [&] { return ended || !queue.empty(); });
                // After the wait, an empty queue can only mean that reading has ended; pieces
                // still queued at that point are therefore sent before the writer leaves.
                if (queue.empty()) break;
                Piece piece = std::move(queue.front());
                queue.pop_front();
                // Released before the sleep so that reading goes on and the delays overlap: at 20
                // ms, pieces arriving at 0 and 5 ms go out at 20 and 25 ms. With the lock held,
                // the second could not be stamped until 20 ms and would leave at 40.
                hold.unlock();
                std::this_thread::sleep_until(piece.due);
                // MSG_NOSIGNAL turns a write to a closed connection into an error return, where
                // SIGPIPE would end the whole bench. A failed or short send ends this direction,
                // and the shutdown below passes the end of the stream on.
                if (::send(to, piece.bytes.data(), piece.bytes.size(), MSG_NOSIGNAL) !=
                    static_cast<ssize_t>(piece.bytes.size()))
                    break;
            }
            ::shutdown(to, SHUT_WR);
        });
        char buffer[65536];
        for (;;) {
            pollfd p{from, POLLIN, 0};
            const int ready = ::poll(&p, 1, 100);
            // Tested before the result of poll, so a connection that always has data cannot keep
            // the pump running once the link is being torn down.
            if (stopping) break;
            if (ready <= 0) continue;
            const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
            // Zero is the sender's end of stream and a negative count an error; both end this
            // direction alone.
            if (n <= 0) break;
            std::lock_guard hold(queueLock);
            // The delay is the same for each piece, so the order of arrival is also the order of
            // due times and the writer need only look at the front.
            queue.push_back({Clock::now() + delay, std::string(buffer, static_cast<std::size_t>(n))});
            arrived.notify_one();
        }
        {
            // Set under the lock, so the writer cannot miss it between testing its condition and
            // going to sleep.
            std::lock_guard hold(queueLock);
            ended = true;
        }
        arrived.notify_one();
        writer.join();
        ::shutdown(from, SHUT_RD);
    }

    const int target;
    const std::chrono::milliseconds delay;
    int listenFd = -1;
    int listenPort = 0;
    std::atomic<bool> stopping{false};
    std::thread acceptor;
    std::mutex lock;  // guards pumps
    std::vector<std::thread> pumps;
};

// One side's user: makes files and appends lines, each line unique to this side.
class Editor {
public:
    // The seed fixes the random draws but not the whole run: which files an edit can choose from
    // depends on what the sync has brought into the folder by then.
    Editor(fs::path root, std::string mark, unsigned seed)
        : root(std::move(root)), mark(std::move(mark)), random(seed) {}
    void start() {
        thread = std::thread([this] { run(); });
    }
    // Once the thread is joined, its records can be read without a lock. lines(), fileOf(),
    // timeOf() and the two counts are unguarded, so main reads them only after this.
    void stop() {
        stopping = true;
        thread.join();
    }
    const std::vector<std::string>& lines() const { return written; }
    // The file each line went into, relative to the folder, and when.
    const std::string& fileOf(std::size_t line) const { return files[line]; }
    Clock::time_point timeOf(std::size_t line) const { return times[line]; }
    // Edits that succeeded, by kind; made also numbers the next new file.
    int made = 0, appended = 0;

private:
    void run() {
        while (!stopping) {
            std::this_thread::sleep_for(
                std::chrono::milliseconds(std::uniform_int_distribution(5, 80)(random)));
            std::vector<fs::path> existing;
            std::error_code ec;
            for (auto it = fs::recursive_directory_iterator(root, ec);
                 !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
                if (it->is_regular_file(ec) && !it->path().filename().string().starts_with("."))
                    existing.push_back(it->path());
            // A draw of 0, 1 or 2 out of 0 to 9 makes a new file, so about three edits in ten do,
            // and the first one in an empty folder has to.
            const bool make = existing.empty() || std::uniform_int_distribution(0, 9)(random) < 3;
            fs::path file;
            if (make) {
                // Gives paths such as d1/here-4.txt. The mark keeps the two sides' new names
                // apart, and made moves on only after a successful write, so a name that failed is
                // tried again.
                file = root / ("d" + std::to_string(std::uniform_int_distribution(0, 2)(random))) /
                       (mark + std::to_string(made) + ".txt");
                fs::create_directories(file.parent_path(), ec);
            } else {
                // The pick may be a file that came from the other side, so both sides can append
                // to one file between passes; that is how conflicts arise here.
                file = existing[std::uniform_int_distribution<std::size_t>(0, existing.size() - 1)(random)];
            }
            const std::string line = mark + std::to_string(written.size()) + "\n";
            // O_APPEND puts the line at the file's end as it is at the write, and O_CREAT makes
            // the file anew if it has gone since the scan.
            const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
            if (fd < 0) continue;
            const bool whole = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
            ::close(fd);
            // Only a line written whole is recorded; otherwise the final check would report as
            // lost a line that never fully reached the disk.
            if (!whole) continue;
            written.push_back(line);
            files.push_back(file.lexically_relative(root).generic_string());
            times.push_back(Clock::now());
            ++(make ? made : appended);
        }
    }

    const fs::path root;
    const std::string mark;
    std::mt19937 random;
    std::atomic<bool> stopping{false};
    // These three grow together, so one index gives a line, its file and its time.
    std::vector<std::string> written;
    std::vector<std::string> files;
    std::vector<Clock::time_point> times;
    std::thread thread;
};

// Visible files below the folder: relative path -> contents.
std::map<std::string, std::string> treeOf(const fs::path& root) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Hidden files are left out, and a hidden folder with all that is below it, so they count
        // neither as a difference nor as a place where a line survives.
        if (it->path().filename().string().starts_with(".")) {
            if (it->is_directory()) it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file()) continue;
        std::string text;
        // A file that cannot be opened is still entered, with empty contents, so its path takes
        // part in the comparison.
        if (FILE* f = std::fopen(it->path().c_str(), "rb")) {
            char buffer[4096];
            std::size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
            std::fclose(f);
        }
        out[it->path().lexically_relative(root).generic_string()] = text;
    }
    return out;
}

struct Options {
    unsigned seed = 1;
    int delayMs = 20;
    int seconds = 60;
    bool phone = false;
};

// Takes arguments in pairs: a last name without a value is ignored, and an unknown name is skipped
// along with its value. A value that is not a number makes the conversion throw.
Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i], value = argv[i + 1];
        if (name == "--seed")
            options.seed = static_cast<unsigned>(std::stoul(value));
        else if (name == "--delay")
            options.delayMs = std::stoi(value);
        else if (name == "--seconds")
            options.seconds = std::stoi(value);
        else if (name == "--far")
            options.phone = value == "phone";
    }
    return options;
}

}  // namespace

// Sets up the far side, puts the slow link before it, lets both editors run during the timed
// passes, then settles and looks for each recorded line. Returns 0 only when no line is lost and
// both trees are equal, 1 otherwise; a link that cannot be set up ends the process with 2.
int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    test::TempDir dir;
    const fs::path local = dir / "local";
    fs::create_directories(local);
    // The same key every run; both branches below give its public half to the far side before the
    // first connection.
    const crypto::PrivateKey computer = *crypto::privateKeyFromRaw(test::repeated(0x11, 32));
    Store own{StorePlace::given(dir / "own")};

    // The far side: its folder, its port, its key.
    fs::path far;
    std::unique_ptr<Store> farStore;
    std::shared_ptr<PeerServer> server;
    std::unique_ptr<test::DeviceTestServer> device;
    Bytes farKey;
    int farPort = 0;
    std::string farPath;
    if (options.phone) {
        far = dir / "device/Docs";
        fs::create_directories(far);
        device = std::make_unique<test::DeviceTestServer>(dir / "device");
        device->knowComputer(crypto::publicKey(computer));
        const auto key = device->publicKey();
        farKey.assign(key.begin(), key.end());
        farPort = device->port();
        farPath = "/Docs";
    } else {
        // The temporary folder may be reached through a symbolic link, so its real path is taken
        // before the shared folder is named by it. canonical needs an existing path, hence the
        // parent and not the folder made next.
        far = fs::canonical(dir.path()) / "shared";
        fs::create_directories(far);
        farStore = std::make_unique<Store>(StorePlace::given(dir / "far"));
        const auto pub = crypto::publicKey(computer);
        Phone laptop;
        // A peer's id is the hex SHA-256 of its public key; the far side's entry is built by the
        // same rule further down.
        laptop.id = hex(crypto::sha256(pub));
        laptop.name = "Laptop";
        laptop.model = "Mac";
        laptop.key = Bytes(pub.begin(), pub.end());
        laptop.computer = true;
        laptop.shared = {SharedFolder{far.string(), "", 0}};
        farStore->putPhone(laptop);
        server = std::make_shared<PeerServer>(*farStore);
        server->start({});
        const auto key = crypto::publicKey(farStore->computerKey());
        farKey.assign(key.begin(), key.end());
        farPort = server->port();
        farPath = far.string();
    }
    // From here on only the slow link knows the real port; the connections below go to
    // slow.port(), so the delay applies to all of them.
    SlowLink slow(farPort, std::chrono::milliseconds(options.delayMs));

    Phone peer;
    peer.id = hex(crypto::sha256(farKey));
    peer.name = "Far";
    peer.model = options.phone ? "iPhone15,2" : "Mac";
    peer.key = farKey;
    peer.computer = !options.phone;
    Pair pair;
    pair.id = "50A50A50-0000-4000-8000-000000000000";
    pair.phoneId = peer.id;
    pair.phonePath = farPath;
    pair.localPath = local.string();

    auto connect = [&](PeerLink& link) {
        PhoneHello hello;
        return link.connect("127.0.0.1", slow.port(), 3000) &&
               link.handshake(computer, "Laptop", LinkMode::known, {}, farKey, hello) == LinkStatus::ok;
    };
    int passes = 0, lostLinks = 0;
    const auto began = Clock::now();
    auto msSince = [&](Clock::time_point at) {
        return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(at - began).count());
    };
    std::vector<std::string> trace;  // what each pass told and when, to follow a lost line
    // Added to as the passes begin, so it is in ascending order, which the binary search for a
    // lost line's pass relies on.
    std::vector<Clock::time_point> passStarts;
    // Kept outside the pass so that one listing is handed to all of them, while the link and the
    // state are new each time.
    Listing cache;
    auto pass = [&] {
        passStarts.push_back(Clock::now());
        PeerLink link;
        if (!connect(link)) {
            std::fprintf(stderr, "no link: %s\n", link.lastError().c_str());
            std::exit(2);
        }
        PairSync sync(
            link, own, peer, pair,
            [&](const SyncEvent& event) {
                trace.push_back("pass " + std::to_string(passes) + " at " + msSince(Clock::now()) +
                                " ms: " + event.text);
            },
            [](const PairProgress&) {});
        // With this application's server at the far end, the sync gets the same connect to open
        // links of its own, so those run through the slow link too.
        if (!options.phone) sync.openSession = connect;
        PairState state;
        bool touched = false;
        if (!sync.run(state, cache, true, touched)) ++lostLinks;
        link.bye();
        ++passes;
    };

    // Doubling keeps the seeds of both sides and of different runs apart: seed 1 gives 2 and 3,
    // seed 2 gives 4 and 5.
    Editor here(local, "here-", options.seed * 2);
    Editor there(far, "far-side-", options.seed * 2 + 1);  // lines of another length than here's
    const auto start = Clock::now();
    here.start();
    there.start();
    while (Clock::now() - start < std::chrono::seconds(options.seconds)) pass();
    // Both editors must be still before settling, or the trees could go on differing through no
    // fault of the sync.
    here.stop();
    there.stop();
    // At most 20 more passes, and none once the trees are equal; the limit lets a pair that never
    // agrees end as a failed run instead of looping.
    int settling = 0;
    while (settling < 20 && treeOf(local) != treeOf(far)) {
        pass();
        ++settling;
    }

    // Whole lines from both trees, conflict copies included, each with its newline so that it
    // compares equal to what the editor recorded.
    std::set<std::string> found;
    for (const fs::path& root : {local, far})
        for (const auto& [path, text] : treeOf(root)) {
            std::size_t at = 0;
            for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
                found.insert(text.substr(at, end - at + 1));
        }
    int lost = 0;
    for (const Editor* editor : {&here, &there})
        for (const std::string& line : editor->lines())
            if (!found.contains(line)) {
                if (lost < 10) {
                    // The loop variable refers to an element inside the editor's vector, so its
                    // distance from the first element is its index.
                    const std::size_t index = &line - editor->lines().data();
                    const std::string& file = editor->fileOf(index);
                    const auto when = editor->timeOf(index);
                    // Finds the first pass begun after the write; one less is the pass then
                    // running. With starts at 0, 900 and 1800 ms, a line written at 1000 ms finds
                    // index 2 and so belongs to pass 1, numbered from zero as in the trace. A
                    // write before the first pass gives -1.
                    const auto running = std::upper_bound(passStarts.begin(), passStarts.end(), when);
                    std::printf(
                        "lost: %.*s, written to %s at %s ms, in pass %d; what the passes told of it:\n",
                        static_cast<int>(line.size() - 1), line.c_str(), file.c_str(), msSince(when).c_str(),
                        static_cast<int>(running - passStarts.begin()) - 1);
                    // The leading slash ties the match to the start of a file name, so only events
                    // that give the file with a folder before it are printed.
                    const std::string name = "/" + fs::path(file).filename().string();
                    for (const std::string& told : trace)
                        if (told.find(name) != std::string::npos) std::printf("    %s\n", told.c_str());
                }
                ++lost;
            }
    int copies = 0;
    for (const auto& [path, text] : treeOf(local))
        if (path.find(" (from ") != std::string::npos) ++copies;
    // Read once and kept, so the verdict and the list of differences rest on the same two
    // snapshots.
    const auto localTree = treeOf(local), farTree = treeOf(far);
    const bool agree = localTree == farTree;
    // Where they still differ, the first few paths, to start a search from.
    int shown = 0;
    // Contents are compared only in the first direction, so a file that differs on both sides is
    // listed once; the second direction adds just the files missing here.
    for (const auto& [tree, other, side, both] :
         {std::tuple{&localTree, &farTree, "here", true}, std::tuple{&farTree, &localTree, "there", false}})
        for (const auto& [path, text] : *tree) {
            auto match = other->find(path);
            if (shown < 10 && (match == other->end() || (both && match->second != text))) {
                std::printf("differs (%s %zu bytes, other side %s): %s\n", side, text.size(),
                            match == other->end() ? "none" : std::to_string(match->second.size()).c_str(),
                            path.c_str());
                ++shown;
            }
        }
    std::printf(
        "far %s, seed %u, delay %d ms, %d s: %d passes (%d cut short, %d to settle); edits here %d new %d "
        "appended, there %d new %d appended; %d conflict copies; sides agree: %s; lines lost: %d\n",
        options.phone ? "phone" : "computer", options.seed, options.delayMs, options.seconds, passes,
        lostLinks, settling, here.made, here.appended, there.made, there.appended, copies,
        agree ? "yes" : "no", lost);
    // Out before the teardown: a server thread that outlives the stop's waits may still run.
    std::fflush(stdout);
    if (server) server->stop();
    return lost == 0 && agree ? 0 : 1;
}

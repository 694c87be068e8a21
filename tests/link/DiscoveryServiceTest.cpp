// Runs against a private mDNS daemon (see support/with-services.sh). Other
// tests' services may linger for a second after they go, so every check
// looks for its own instance names only.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "link/Advertiser.h"
#include "link/Discovery.h"

extern char** environ;

namespace tw {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Services = std::vector<BonjourService>;

// The process id keeps names apart from those of other test processes on the same daemon.
std::string ownName(const std::string& what) {
    return "tw-test-" + std::to_string(getpid()) + "-" + what;
}

long countNamed(const Services& services, const std::string& name) {
    return std::count_if(services.begin(), services.end(), [&](const auto& s) { return s.instance == name; });
}

// The pointer leads into the given vector, so it is valid only while that vector lives and is not
// changed. The result is null when the name is absent.
const BonjourService* named(const Services& services, const std::string& name) {
    auto it =
        std::find_if(services.begin(), services.end(), [&](const auto& s) { return s.instance == name; });
    return it == services.end() ? nullptr : &*it;
}

// Browses again and again until `accept` holds (a registration takes about a
// second to show, a withdrawal about as long to vanish); the last answer.
Services browseUntil(const std::function<bool(const Services&)>& accept) {
    auto deadline = Clock::now() + 20s;
    Services services;
    // Browses at least once, in windows of 500 ms. After 20 seconds the last answer is returned
    // even if it was not accepted, so callers have to check what they got.
    do {
        services = Discovery::browse(500);
        if (accept(services)) break;
    } while (Clock::now() < deadline);
    return services;
}

// A service published by the daemon's own command-line tool, so that the
// record on the wire does not come from our code.
class ForeignService {
public:
    explicit ForeignService(std::vector<std::string> args) {
        // The program name has to be the first argument. It is inserted before the pointers below
        // are taken, since an insertion moves the strings.
        args.insert(args.begin(), "avahi-publish-service");
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // posix_spawnp returns an error number instead of setting pid, so a failed start is marked
        // with -1. Success says only that the process was started; its service may take a while to
        // show.
        if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid = -1;
    }
    ~ForeignService() {
        // The guard matters: kill with -1 would signal every process this user may signal.
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        // Collects the ended child, which would otherwise remain as a zombie.
        waitpid(pid, nullptr, 0);
    }
    bool running() const { return pid > 0; }

private:
    pid_t pid = -1;
};

TEST(DiscoveryService, AdvertisedServicesAreFoundOnceWithTheirRecords) {
    std::string rich = ownName("rich"), bare = ownName("bare");
    std::string cutChar = std::string(249, 'b') + "\xC3\xA9";  // é starts at byte 250
    auto first =
        Advertiser::create(rich, 52611,
                           {{"v", "1"},
                            {"id", "0123456789abcdef"},
                            {"n", "B\xC3\xBCro Mac"},
                            {"e", ""},
                            {"L", std::string(300, 'a')},
                            {"C", cutChar},
                            {"toolong", std::string(250, 'x')},  // 7 + 1 + 250 bytes: no room in one string
                            {"a=b", "1"}});                      // "=" cannot be part of a key
    auto second = Advertiser::create(bare, 52612, {});
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);

    auto services = browseUntil([&](const Services& s) { return named(s, rich) && named(s, bare); });
    EXPECT_EQ(Discovery::lastError(), 0);
    EXPECT_EQ(countNamed(services, rich), 1);
    EXPECT_EQ(countNamed(services, bare), 1);

    const BonjourService* found = named(services, rich);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->port, 52611);
    EXPECT_EQ(found->address, "127.0.0.1");
    EXPECT_FALSE(found->host.empty());
    // Six of the eight entries come back. A TXT string holds at most 255 bytes: "L=" with a value
    // cut to 250 makes 252 and fits, while "toolong=" with 250 makes 258 and is left out. The
    // value of "C" has 251 bytes, so the cut leaves the first byte of its last character alone.
    std::map<std::string, std::string> expected = {
        {"v", "1"},
        {"id", "0123456789abcdef"},
        {"n", "B\xC3\xBCro Mac"},
        {"e", ""},
        {"L", std::string(250, 'a')},                   // cut at byte 250
        {"C", std::string(249, 'b') + "\xEF\xBF\xBD"},  // cut inside é, read back as U+FFFD
    };
    EXPECT_EQ(found->txt, expected);

    const BonjourService* empty = named(services, bare);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->port, 52612);
    EXPECT_EQ(empty->address, "127.0.0.1");
    EXPECT_TRUE(empty->txt.empty());
}

TEST(DiscoveryService, ATakenNameIsReplacedNotRefused) {
    std::string name = ownName("twin");
    auto first = Advertiser::create(name, 52613, {{"k", "first"}});
    auto second = Advertiser::create(name, 52614, {{"k", "second"}});
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    // The replacement name is not known in advance, so the second service is recognised by its
    // port and by a name that extends the wanted one.
    auto renamed = [&](const Services& s) {
        return std::any_of(s.begin(), s.end(), [&](const auto& x) {
            return x.instance != name && x.instance.starts_with(name) && x.port == 52614;
        });
    };
    auto services = browseUntil([&](const Services& s) { return named(s, name) && renamed(s); });
    ASSERT_NE(named(services, name), nullptr);
    // The earlier service keeps its name; the later one has to give way.
    EXPECT_EQ(named(services, name)->port, 52613);
    EXPECT_TRUE(renamed(services));
}

TEST(DiscoveryService, ReleasedOrStoppedAdvertiserIsWithdrawn) {
    std::string released = ownName("released"), stopped = ownName("stopped");
    auto first = Advertiser::create(released, 52615, {{"v", "1"}});
    auto second = Advertiser::create(stopped, 52616, {{"v", "1"}});
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    auto both = browseUntil([&](const Services& s) { return named(s, released) && named(s, stopped); });
    // Both must have been seen first, or their absence below would prove nothing.
    ASSERT_TRUE(named(both, released) && named(both, stopped));

    // Two ways to withdraw: destroying the object, and stopping it while the object lives on.
    first.reset();
    second->stop();
    auto after = browseUntil([&](const Services& s) { return !named(s, released) && !named(s, stopped); });
    EXPECT_EQ(named(after, released), nullptr);
    EXPECT_EQ(named(after, stopped), nullptr);
    second.reset();  // nothing left to withdraw
}

TEST(DiscoveryService, CancelledOrEmptyWindowResolvesNothing) {
    std::string name = ownName("cancel");
    auto advertiser = Advertiser::create(name, 52617, {});
    ASSERT_TRUE(advertiser);
    // The service is visible before the cases run, so an empty result comes from the cancelling or
    // the zero window and not from a missing service.
    ASSERT_TRUE(named(browseUntil([&](const Services& s) { return named(s, name); }), name));

    struct Case {
        const char* what;
        int waitMs;
        std::chrono::milliseconds cancelAfter;
    } cases[] = {
        {"already cancelled", 60000, 0ms},
        {"cancelled during the window", 60000, 300ms},
        {"zero window", 0, 1h},  // nothing is processed at all
    };
    for (const auto& c : cases) {
        auto start = Clock::now();
        // The callback is measured from the start of the round: 0 ms is true at the first
        // question, 300 ms turns true while browsing, and one hour is out of reach.
        auto services = Discovery::browse(c.waitMs, [&] { return Clock::now() - start >= c.cancelAfter; });
        EXPECT_TRUE(services.empty()) << c.what;
        EXPECT_LT(Clock::now() - start, 20s) << c.what << ": well before the minute's window";
        EXPECT_EQ(Discovery::lastError(), 0) << c.what;
    }
}

TEST(DiscoveryService, PortOutsideTheRangeIsRefused) {
    // Ports are 16 bits wide, so 65535 is the highest; -1 and 65536 lie just outside and yield a
    // null pointer rather than a wrapped number.
    EXPECT_EQ(Advertiser::create(ownName("port"), -1, {}), nullptr);
    EXPECT_EQ(Advertiser::create(ownName("port"), 65536, {}), nullptr);
}

TEST(DiscoveryService, ForeignRecordIsReadInWireOrder) {
    std::string name = ownName("foreign");
    // Strings on the wire in this order: the later duplicate must win.
    ForeignService service({name, Discovery::serviceType, "4321", "a=x=y", "plain", "k=1", "k=2", "z="});
    ASSERT_TRUE(service.running());
    auto services = browseUntil([&](const Services& s) { return named(s, name); });
    const BonjourService* found = named(services, name);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->port, 4321);
    // The split is at the first "=", so "a=x=y" keeps "x=y" as its value. "plain" has no "=" and
    // is dropped, "z=" stays with an empty value, and the second "k" replaces the first.
    std::map<std::string, std::string> expected = {{"a", "x=y"}, {"k", "2"}, {"z", ""}};
    EXPECT_EQ(found->txt, expected);
}

}  // namespace
}  // namespace tw

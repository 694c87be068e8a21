// Runs under a private session bus with a Secret Service (SERVICES secrets).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <thread>

#include <signal.h>
#include <unistd.h>

#include "platform/Keychain.h"
#include "storage/KeyProcess.h"
#include "storage/Store.h"
#include "support/TempDir.h"

namespace tw {
namespace {

using test::Outcome;
using test::publicKeyIn;
using test::run;
using test::TempDir;
using test::writeFile;

// Must equal the service name under which Store files its key, because the tests look up the
// store's own items with it.
constexpr const char* service = "com.tallowen.twinshelf.mac";

// Gives the same text as the helper's key command, so keys can be compared across processes: 32
// bytes as 64 hex digits.
std::string publicOf(Store& store) {
    return hex(crypto::publicKey(store.computerKey()));
}

TEST(ComputerKey, OneIdentityPerDataFolderAcrossProcesses) {
    TempDir dir;
    // The length is asserted first because a helper that failed to start yields an empty string,
    // and two of those would compare equal.
    std::string first = publicKeyIn(dir / "one");
    ASSERT_EQ(first.size(), 64u);
    EXPECT_EQ(publicKeyIn(dir / "one"), first);  // the second process reads what the first stored
    EXPECT_EQ(publicKeyIn(dir / "ONE/"), first) << "one account for the path in any case";
    std::string other = publicKeyIn(dir / "two");
    ASSERT_EQ(other.size(), 64u);
    EXPECT_NE(other, first);

    Store store(StorePlace::given(dir / "one"));
    EXPECT_EQ(publicOf(store), first);
    keychain::Lookup item = keychain::find(service, store.keyAccount());
    ASSERT_EQ(item.status, keychain::Status::found);
    // The item holds the raw private key, from which the same public key must follow.
    ASSERT_EQ(item.secret.size(), 32u);
    EXPECT_EQ(hex(crypto::publicKey(*crypto::privateKeyFromRaw(item.secret))), first);
}

TEST(ComputerKey, NormalModeUsesTheFixedAccount) {
    std::string first = publicKeyIn("-");
    ASSERT_EQ(first.size(), 64u);
    EXPECT_EQ(publicKeyIn("-"), first);
    // A stored key prints as "found:", 6 characters, plus 64 hex digits for its 32 bytes. The
    // replies "notFound" and "failed" are both shorter.
    EXPECT_EQ(run({KEY_HELPER, "find", service, "computer-key"}).output.size(), 6u + 64u);
}

TEST(ComputerKey, ItemCarriesTheLabel) {
    TempDir dir;
    Store store(StorePlace::given(dir / "labelled"));
    // The item exists only once the key has been asked for, so this call has to come before the
    // search.
    store.computerKey();
    // Both output streams are joined, so the label is found on either one and a failure message
    // shows all that was printed.
    std::string command =
        "secret-tool search service " + std::string(service) + " account " + store.keyAccount() + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_TRUE(pipe);
    std::string output;
    char buffer[256];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    pclose(pipe);
    EXPECT_NE(output.find("label = Twinshelf computer key"), std::string::npos) << output;
}

// Removal deletes the stored item but not the key cached in this Store. A second Store on the same
// folder has no cache and finds no item, so it makes a new key and stores that.
TEST(ComputerKey, CachedForTheRunAndRemovable) {
    TempDir dir;
    Store store(StorePlace::given(dir / "data"));
    crypto::PrivateKey key = store.computerKey();
    store.removeComputerKey();
    EXPECT_EQ(keychain::find(service, store.keyAccount()).status, keychain::Status::notFound);
    EXPECT_EQ(store.computerKey(), key);  // the cache answers: nothing is asked or added
    EXPECT_EQ(keychain::find(service, store.keyAccount()).status, keychain::Status::notFound);

    Store restarted(StorePlace::given(dir / "data"));
    crypto::PrivateKey fresh = restarted.computerKey();
    EXPECT_NE(fresh, key);
    keychain::Lookup item = keychain::find(service, store.keyAccount());
    ASSERT_EQ(item.status, keychain::Status::found);
    EXPECT_EQ(*crypto::privateKeyFromRaw(item.secret), fresh);
}

TEST(ComputerKey, UnusableItemIsLeftAndEachRunGetsItsOwnKey) {
    TempDir dir;
    // Used only for its account name; asking it for the key would add a good item before the
    // broken one is in place.
    Store probe(StorePlace::given(dir / "data"));
    // One byte short of a 32-byte key, so the item is found but cannot be used.
    Bytes broken(31, 0x5a);
    ASSERT_TRUE(keychain::add(service, probe.keyAccount(), broken, "Twinshelf computer key"));
    std::string first = publicKeyIn(dir / "data");
    std::string second = publicKeyIn(dir / "data");
    EXPECT_EQ(first.size(), 64u);
    // The broken item is not replaced, so neither process can pass its key on to the next.
    EXPECT_NE(first, second);
    keychain::Lookup item = keychain::find(service, probe.keyAccount());
    EXPECT_EQ(item.status, keychain::Status::found);
    EXPECT_EQ(item.secret, broken);
}

TEST(ComputerKey, ConcurrentFirstCallsShareOneKey) {
    TempDir dir;
    Store store(StorePlace::given(dir / "data"));
    // Sized before the threads start, so the references they hold stay valid. Each thread writes
    // only its own element and needs no lock for it.
    std::vector<crypto::PrivateKey> keys(6);
    std::vector<std::thread> threads;
    for (auto& key : keys) threads.emplace_back([&store, &key] { key = store.computerKey(); });
    for (auto& thread : threads) thread.join();
    for (const auto& key : keys) EXPECT_EQ(key, keys[0]);
    // The shared key must also be the stored one; otherwise the next run would have another
    // identity.
    keychain::Lookup item = keychain::find(service, store.keyAccount());
    ASSERT_EQ(item.status, keychain::Status::found);
    EXPECT_EQ(*crypto::privateKeyFromRaw(item.secret), keys[0]);
}

TEST(Keychain, FoundNotFoundAndRemoved) {
    std::string account = "keychain-test-account";
    // Clears what an interrupted earlier run may have left. The result is ignored because there
    // may be nothing to remove.
    keychain::remove(service, account);
    EXPECT_EQ(keychain::find(service, account).status, keychain::Status::notFound);
    Bytes secret{0, 1, 2, 0xff, 0};  // binary, with zero bytes
    ASSERT_TRUE(keychain::add(service, account, secret, "label"));
    keychain::Lookup item = keychain::find(service, account);
    EXPECT_EQ(item.status, keychain::Status::found);
    EXPECT_EQ(item.secret, secret);
    EXPECT_EQ(keychain::find("other.service", account).status, keychain::Status::notFound);
    EXPECT_TRUE(keychain::remove(service, account));
    EXPECT_EQ(keychain::find(service, account).status, keychain::Status::notFound);
}

// A session bus of our own with nothing on it and nothing it could start. A
// mute one lets clients connect but delivers no reply, not even to their hello.
class BareBus {
public:
    // The two kinds of bus differ only in the eavesdrop rule, which the mute one lacks. If the
    // daemon cannot be started, pid stays 0, which the tests assert against before going on.
    BareBus(const std::filesystem::path& folder, bool mute) {
        writeFile(folder / "bus.conf",
                  "<busconfig><type>session</type><listen>unix:path=" + (folder / "bus").string() +
                      "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                      "<allow send_destination=\"*\"/>" +
                      (mute ? "" : "<allow eavesdrop=\"true\"/>") +
                      "<allow own=\"*\"/></policy></busconfig>");
        // With --fork the daemon goes on in the background, so pclose need not wait for it to end.
        // Its process id is printed to descriptor 1, which is the pipe read below.
        std::string command = "dbus-daemon --config-file=" + (folder / "bus.conf").string() +
                              " --fork --print-pid=1 --nopidfile";
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe) return;
        char buffer[64] = {};
        if (fgets(buffer, sizeof buffer, pipe)) pid = std::atoi(buffer);
        pclose(pipe);
        address = "unix:path=" + (folder / "bus").string();
    }
    ~BareBus() {
        // The check matters beyond a failed start: kill with process id 0 would signal this test's
        // whole process group.
        if (pid > 0) kill(pid, SIGTERM);
    }
    // A copy would signal the same process id a second time when destroyed.
    BareBus(const BareBus&) = delete;
    BareBus& operator=(const BareBus&) = delete;

    pid_t pid = 0;
    std::string address;
};

TEST(ComputerKey, WithoutASecretServiceAKeyAtOnce) {
    TempDir dir;
    BareBus bare(dir / "bus", false);
    ASSERT_GT(bare.pid, 0);
    // The second case also moves XDG_RUNTIME_DIR, because D-Bus clients without an address can
    // fall back to a bus socket there.
    struct Case {
        const char* what;
        std::map<std::string, std::optional<std::string>> env;
    } cases[] = {
        {"bus address of a missing socket",
         {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "none").string()}}},
        {"no bus address and no user bus",
         {{"DBUS_SESSION_BUS_ADDRESS", std::nullopt}, {"XDG_RUNTIME_DIR", dir.path().string()}}},
        {"a bus without a Secret Service", {{"DBUS_SESSION_BUS_ADDRESS", bare.address}}},
    };
    for (const auto& c : cases) {
        // Both runs use the same folder, so with a working service their keys would be equal.
        // Different keys show that nothing was kept between them.
        Outcome first = run({KEY_HELPER, "key", (dir / "data").string()}, c.env);
        Outcome second = run({KEY_HELPER, "key", (dir / "data").string()}, c.env);
        EXPECT_EQ(first.output.size(), 64u) << c.what;
        EXPECT_NE(first.output, second.output) << c.what << ": a key for one run only";
        EXPECT_LT(first.seconds, 2.0) << c.what;
        // The answer must be "failed" and not "notFound": a service that cannot be reached says
        // nothing about whether the item exists.
        EXPECT_EQ(run({KEY_HELPER, "find", service, "computer-key"}, c.env).output, "failed") << c.what;
    }
    // Nothing was stored meanwhile: the real service still has no item for that folder.
    EXPECT_EQ(keychain::find(service, Store(StorePlace::given(dir / "data")).keyAccount()).status,
              keychain::Status::notFound);
}

// Connecting succeeds here, so no connection error ends the wait; only a time limit can. The
// measured time covers the helper's whole life, including its start.
TEST(ComputerKey, ABusThatNeverAnswersIsGivenUpSoon) {
    TempDir dir;
    BareBus mute(dir / "mute", true);
    ASSERT_GT(mute.pid, 0);
    Outcome outcome =
        run({KEY_HELPER, "key", (dir / "data").string()}, {{"DBUS_SESSION_BUS_ADDRESS", mute.address}});
    EXPECT_EQ(outcome.output.size(), 64u);
    EXPECT_LT(outcome.seconds, 8.0);  // a few seconds, not the bus's own 25 s time-out
}

}  // namespace
}  // namespace tw

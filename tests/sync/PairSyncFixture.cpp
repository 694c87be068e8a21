/*
 * Sets up a whole pair sync over loopback, with a test server as the device, and gathers what a
 * run did. The constructor creates both folders, makes the computer's key known to the device and
 * stores the phone and pair records. After that, sync links up, runs PairSync on the stored pair
 * and returns its events, progress and the requests the device saw. Store, cache and folders last
 * as long as the fixture, so a second sync in a test continues from the first.
 */
#include "PairSyncFixture.h"

#include <algorithm>

namespace tw::test {
namespace fs = std::filesystem;

namespace {
// Registered during static initialization, before the tests run. GoogleTest owns the environment
// and deletes it, so nothing here may.
const auto* const trashHome = ::testing::AddGlobalTestEnvironment(new TrashHome);
}

std::vector<std::string> namesStarting(const fs::path& folder, const std::string& start) {
    std::vector<std::string> out;
    std::error_code ec;
    // With the error code, a folder that does not exist gives an empty list instead of an
    // exception.
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.path().filename().string().starts_with(start))
            out.push_back(entry.path().filename().string());
    return out;
}

std::vector<std::string> RunResult::texts() const {
    std::vector<std::string> out;
    for (const SyncEvent& event : events) out.push_back(event.text);
    return out;
}

bool RunResult::hasText(const std::string& text) const {
    auto all = texts();
    return std::find(all.begin(), all.end(), text) != all.end();
}

std::vector<Json> RunResult::ops(const std::string& op) const {
    std::vector<Json> out;
    for (const Json& request : requests)
        if (jsonString(request, "op", "") == op) out.push_back(request);
    return out;
}

PairSyncTest::PairSyncTest() {
    fs::create_directories(deviceRoot());
    fs::create_directories(localRoot());
    // Has to come before the first sync, whose handshake uses LinkMode::known.
    device.knowComputer(crypto::publicKey(computer));
    store = std::make_unique<Store>(StorePlace::given(dir / "data"));
    const crypto::Key32 key = device.publicKey();
    phone.id = hex(crypto::sha256(key));
    phone.name = "Test iPhone";
    phone.model = "iPhone15,2";
    phone.key.assign(key.begin(), key.end());
    phone.host = "127.0.0.1";
    phone.port = device.port();
    store->putPhone(phone);
    Pair pair;
    pair.id = "0F0E0D0C-0B0A-4908-8706-050403020100";
    pair.phoneId = phone.id;
    pair.phonePath = "/Docs";
    pair.phoneTitle = "Docs";
    pair.localPath = localRoot().string();
    store->putPair(pair);
}

Pair PairSyncTest::storedPair() const {
    // Read from the store each time, so a run sees what an earlier one saved to the pair.
    for (const Pair& pair : store->pairs())
        if (pair.phoneId == phone.id) return pair;
    ADD_FAILURE() << "the pair is gone";
    return {};
}

RunResult PairSyncTest::sync(bool rescan) {
    RunResult result;
    // The number of earlier sessions is also the index of the coming one: after one sync it is 1,
    // and the new session is at(1).
    const std::size_t before = device.sessions().size();
    PeerLink link;
    PhoneHello hello;
    const crypto::Key32 key = device.publicKey();
    if (!link.connect("127.0.0.1", device.port(), 3000) ||
        link.handshake(computer, "Test Computer", LinkMode::known, {}, key, hello) != LinkStatus::ok) {
        ADD_FAILURE() << "no link: " << link.lastError();
        return result;
    }
    PairSync pairSync(
        link, *store, phone, storedPair(), [&](const SyncEvent& event) { result.events.push_back(event); },
        [&](const PairProgress& progress) { result.progress.push_back(progress); });
    result.ok = pairSync.run(result.state, cache, rescan, result.touched);
    link.bye();
    // The device records the session on its own side, so its requests are read only once the
    // session has been counted.
    EXPECT_TRUE(device.waitForSessions(before + 1));
    result.requests = device.sessions().at(before).requests;
    return result;
}

void PairSyncTest::put(const fs::path& path, const std::string& contents, std::int64_t time) {
    writeFile(path, contents);
    // Must follow the write, which would otherwise set the time to now.
    LocalFiles::setTime(path.string(), time);
}

std::map<std::string, std::string> PairSyncTest::treeOf(const fs::path& root) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->path().filename().string().starts_with(".")) {
            // Skipping the entry alone would still descend into a hidden folder and list the files
            // in it.
            if (it->is_directory()) it.disable_recursion_pending();
            continue;
        }
        const std::string relative = it->path().lexically_relative(root).generic_string();
        out[relative] = it->is_directory() ? "/" : readFile(it->path());
    }
    return out;
}

}  // namespace tw::test

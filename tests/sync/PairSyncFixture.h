#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "files/LocalFiles.h"
#include "link/PeerLink.h"
#include "platform/Bytes.h"
#include "platform/Crypto.h"
#include "storage/Store.h"
#include "support/DeviceTestServer.h"
#include "support/Hex.h"
#include "support/TempDir.h"
#include "support/TrashHome.h"
#include "sync/PairSync.h"

namespace tw::test {

// Names in a folder that begin with the text.
std::vector<std::string> namesStarting(const std::filesystem::path& folder, const std::string& start);

// What one run of the pair sync left behind.
struct RunResult {
    bool ok = false;
    PairState state;
    bool touched = false;
    std::vector<SyncEvent> events;
    std::vector<PairProgress> progress;
    std::vector<Json> requests;  // the device's view of the session, "bye" included

    // The texts of the events, in order.
    std::vector<std::string> texts() const;
    bool hasText(const std::string& text) const;
    // The requests of one op.
    std::vector<Json> ops(const std::string& op) const;
};

// A device serving "<dir>/device" with the pair's device folder "/Docs", and
// the pair's folder "<dir>/local" here, linked over loopback.
class PairSyncTest : public ::testing::Test {
protected:
    PairSyncTest();

    // One exchange: connect, run the pair, say bye; the session as the device saw it.
    RunResult sync(bool rescan = true);

    std::filesystem::path deviceRoot() const { return dir / "device/Docs"; }
    std::filesystem::path localRoot() const { return dir / "local"; }
    Pair storedPair() const;

    // Writes a file with the given contents and modification time (ms since 1970).
    static void put(const std::filesystem::path& path, const std::string& contents, std::int64_t time);
    // relative path -> contents ("/" for a folder), hidden names left out.
    static std::map<std::string, std::string> treeOf(const std::filesystem::path& root);

    TempDir dir;
    const crypto::PrivateKey computer = *crypto::privateKeyFromRaw(repeated(0x11, 32));
    DeviceTestServer device{dir / "device"};
    std::unique_ptr<Store> store;
    Phone phone;
    Listing cache;
};

}  // namespace tw::test

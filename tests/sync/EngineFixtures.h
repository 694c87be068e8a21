#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "link/PeerLink.h"
#include "platform/Crypto.h"
#include "storage/Store.h"
#include "support/DeviceTestServer.h"
#include "support/Loopback.h"
#include "support/TempDir.h"
#include "support/Waiting.h"
#include "sync/SyncEngine.h"

namespace tw::test {

// The id a device announces and is stored under.
inline std::string deviceId(const DeviceTestServer& device) {
    return hex(crypto::sha256(device.publicKey()));
}

// The ops of one session's requests, in order.
inline std::vector<std::string> opsOf(const DeviceTestServer::Session& session) {
    std::vector<std::string> ops;
    for (const Json& request : session.requests) ops.push_back(jsonString(request, "op", ""));
    return ops;
}

// What the engine reported through its callbacks, readable from the test thread.
class Reports {
public:
    // Callbacks that record here; the test may add a recovery request.
    SyncEngine::Callbacks callbacks() {
        SyncEngine::Callbacks callbacks;
        callbacks.onEvent = [this](const SyncEvent& event) { add([&] { events.push_back(event); }); };
        callbacks.onPhoneState = [this](const std::string& id, const std::string& text) {
            add([&] { states.emplace_back(id, text); });
        };
        callbacks.onPairState = [this](const std::string& id, const PairState& state) {
            add([&] { pairStates.emplace_back(id, state); });
        };
        return callbacks;
    }

    // The status texts reported for a device, in order.
    std::vector<std::string> statesOf(const std::string& id) const {
        std::lock_guard held(lock);
        std::vector<std::string> texts;
        for (const auto& [device, text] : states)
            if (device == id) texts.push_back(text);
        return texts;
    }

    std::vector<SyncEvent> allEvents() const {
        std::lock_guard held(lock);
        return events;
    }

    std::size_t pairStateCount() const {
        std::lock_guard held(lock);
        return pairStates.size();
    }

    // How many events carry the text.
    std::size_t countEvents(const std::string& text) const {
        std::lock_guard held(lock);
        return static_cast<std::size_t>(
            std::count_if(events.begin(), events.end(), [&](const SyncEvent& e) { return e.text == text; }));
    }

    // How many status texts for the device start with `prefix`.
    std::size_t countStates(const std::string& id, const std::string& prefix) const {
        std::size_t n = 0;
        for (const auto& text : statesOf(id))
            if (text.starts_with(prefix)) ++n;
        return n;
    }

private:
    void add(const std::function<void()>& change) {
        std::lock_guard held(lock);
        change();
    }

    mutable std::mutex lock;  // guards the lists below
    std::vector<SyncEvent> events;
    std::vector<std::pair<std::string, std::string>> states;
    std::vector<std::pair<std::string, PairState>> pairStates;
};

// Local changes rest a shorter while than in the product, so that tests wait less.
inline SyncEngine::Timings quickTimings() {
    SyncEngine::Timings timings;
    timings.quiet = 500ms;
    return timings;
}

// A store holding one device (a test device on loopback that knows this
// computer's key) and one pair of real folders, and an engine over it.
struct EngineFixture : ::testing::Test {
    TempDir dir;
    Store store{StorePlace::given(dir / "data")};
    DeviceTestServer device{dir / "device"};
    Phone phone;
    Pair pair;
    Reports reports;
    SyncEngine engine{store, quickTimings()};

    std::filesystem::path local() const { return dir / "local"; }
    std::filesystem::path remote() const { return dir / "device" / "Docs"; }

    EngineFixture() {
        // This computer's own port: nothing of the machine's that may listen on
        // the default port is ever contacted by these tests.
        PeerLink::ownPort = 52611;
        std::filesystem::create_directories(remote());
        std::filesystem::create_directories(local());
        device.knowComputer(crypto::publicKey(store.computerKey()));
        const auto key = device.publicKey();
        phone = Phone{
            deviceId(device), "Test iPhone", "", "iPhone15,2", Bytes(key.begin(), key.end()), "127.0.0.1",
            device.port(),    false,         {}};
        pair =
            Pair{"6F1C2D3E-0000-4000-8000-000000000001", phone.id, "/Docs", "Docs", 0, local().string(), 0};
    }
    ~EngineFixture() override {
        engine.stop();
        PeerLink::ownPort = 0;
    }

    // Stores the device (as a computer when asked) and, when asked, its pair.
    void linkDevice(bool computer = false, bool withPair = true) {
        phone.computer = computer;
        if (computer) {
            phone.name = "Studio";
            phone.model = "Mac";
        }
        store.putPhone(phone);
        if (withPair) store.putPair(pair);
    }

    // Ends the engine's thread, so that no callback runs after the test's own
    // variables are gone.
    void finish() {
        engine.stop();
        engine.waitFinished(10s);
    }

    // The stored record of the device.
    Phone stored() const { return store.findPhone(phone.id).value_or(Phone{}); }
};

}  // namespace tw::test

// One whole side of a computer-to-computer link in a process of its own: a
// store, a sync engine and a peer server wired as the application wires them,
// driven by line commands on stdin and reporting on stdout. Two of these
// talk to each other in the end-to-end tests; one process cannot hold two,
// since the port of this computer's server is process-wide.
//
//   twinshelf_test_peer DATA_FOLDER [decline]
//
// Commands (one per line):      Replies and reports (one per line):
//   link HOST PORT                code CODE, then linked ID or failed TEXT
//   pair ID REMOTE LOCAL          paired PAIR_ID
//   unlink ID                     unlinked
//   sync                          (none)
//   stats                         stats CHANGED_SENT CHANGED_RECEIVED
//   notices                       notices LOOKED_AT OWED (the notify thread's
//                                 last look, monotonic ms; computers owed one)
//   stop                          stopped MILLISECONDS
// At start: "ready PORT ID". Reports: "event TEXT", "peer ID TEXT",
// "pairstate PAIR_ID TEXT", "remote ID".
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <span>
#include <sstream>
#include <string>

#include "link/PeerLink.h"
#include "platform/Bytes.h"
#include "platform/Crypto.h"
#include "server/PeerServer.h"
#include "server/PeerServerProbe.h"
#include "storage/Store.h"
#include "sync/ComputerLinking.h"
#include "sync/SyncEngine.h"

namespace {

using namespace tw;

std::mutex outputLock;

void say(const std::string& line) {
    std::lock_guard hold(outputLock);
    std::cout << line << std::endl;
}

std::string idOf(std::span<const std::uint8_t> key) {
    return hex(crypto::sha256(key));
}

// The add-computer sheet's work: pair, then store the other computer.
void link(Store& store, const std::string& host, int port) {
    ComputerLinking linking(store);
    std::string code;
    if (linking.start(host, port, code) != LinkStatus::ok) {
        say("failed " + linking.lastError());
        return;
    }
    say("code " + code);
    PhoneHello hello;
    if (linking.finish(hello) != LinkStatus::ok) {
        say("failed " + linking.lastError());
        return;
    }
    say("linked " + storeLinkedComputer(store, hello, host, port).id);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: twinshelf_test_peer DATA_FOLDER [decline]\n";
        return 2;
    }
    const bool decline = argc > 2 && std::string(argv[2]) == "decline";
    Store store{StorePlace::given(argv[1])};
    SyncEngine engine(store);
    auto server = std::make_shared<PeerServer>(store);

    const auto event = [](const SyncEvent& event) { say("event " + event.text); };
    const auto peerState = [](const std::string& id, const std::string& text) {
        say("peer " + id + " " + text);
    };
    PeerServer::Callbacks serverCallbacks;
    serverCallbacks.onLinkRequest = [decline](const LinkRequest& request, const std::function<bool()>&) {
        say("request " + request.name + " " + request.code);
        return !decline;
    };
    serverCallbacks.onEvent = event;
    serverCallbacks.onRemoteChanged = [&engine](const std::string& id) {
        say("remote " + id);
        engine.remoteChanged(id);
    };
    serverCallbacks.onPeerState = peerState;
    server->start(std::move(serverCallbacks));
    SyncEngine::Callbacks engineCallbacks;
    engineCallbacks.onEvent = event;
    engineCallbacks.onPhoneState = peerState;
    engineCallbacks.onPairState = [](const std::string& pairId, const PairState& state) {
        say("pairstate " + pairId + " " + state.text);
    };
    engine.start(std::move(engineCallbacks));
    say("ready " + std::to_string(server->port()) + " " + idOf(crypto::publicKey(store.computerKey())));

    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        if (command == "link") {
            std::string host;
            int port = 0;
            words >> host >> port;
            link(store, host, port);
        } else if (command == "pair") {
            Pair pair;
            pair.id = newEventId();
            words >> pair.phoneId >> pair.phonePath >> pair.localPath;
            pair.phoneTitle = "Computer";
            store.putPair(pair);
            engine.syncNow();
            say("paired " + pair.id);
        } else if (command == "unlink") {
            std::string id;
            words >> id;
            if (auto phone = store.findPhone(id)) engine.forget(*phone);
            store.removePhone(id);
            say("unlinked");
        } else if (command == "sync") {
            engine.syncNow();
        } else if (command == "stats") {
            say("stats " + std::to_string(server->changedSent()) + " " +
                std::to_string(server->changedReceived()));
        } else if (command == "notices") {
            PeerServerProbe probe{*server};
            say("notices " + std::to_string(probe.noticesLookedAt()) + " " +
                std::to_string(probe.dirtyPeers().size()));
        } else if (command == "connections") {
            say("connections " + std::to_string(PeerServerProbe{*server}.connections()));
        } else if (command == "stop") {
            break;
        }
    }
    const auto begin = std::chrono::steady_clock::now();
    server->stop();
    engine.stop();
    engine.waitFinished(std::chrono::seconds(10));
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
    say("stopped " + std::to_string(took.count()));
    return 0;
}

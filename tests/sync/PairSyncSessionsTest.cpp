// Pair syncs with another computer's peer server: many small downloads and
// uploads spread over more sessions than the run's own link (what arrives, in
// which order it is recorded, what happens when those sessions fail or the
// sync is stopped), and an upload the server refuses because its file changed
// there meanwhile.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "PairSyncFixture.h"
#include "files/LocalFiles.h"
#include "server/ServerFixture.h"
#include "sync/PairSync.h"
#include "sync/PairSyncOverlap.h"

namespace tw::test {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t t0 = 1'700'000'000'000;

struct PairSyncSessions : ServerFixture {
    const crypto::PrivateKey laptop = *crypto::privateKeyFromRaw(repeated(0x11, 32));
    Store own{StorePlace::given(dir / "own")};
    Phone peer;
    Pair pair;
    std::mutex opened;                 // guards extra
    std::vector<PeerLink*> extra;      // the sessions opened besides the run's own link
    std::atomic<int> interruptAt{-1};  // files done after which every extra session is broken
    // Files done after which, once a session beside it is open, the run's own link is broken as a stop does.
    std::atomic<int> stopAt{-1};
    int stoppedAfter = -1;
    PairState lastState;
    std::function<void(const PairProgress&)> onProgress;  // called first with every progress report
    std::atomic<int> openedCount{0};
    std::atomic<int> served{0};    // files the server sent or took whole
    std::function<void()> onPlan;  // on the server's thread, once both listings are done

    PairSyncSessions() {
        fs::create_directories(shared());
        fs::create_directories(local());
        store.putPhone(computerRecord(laptop, {SharedFolder{shared().string(), "", 0}}));
        PeerServer::Callbacks callbacks;
        callbacks.onEvent = [this](const SyncEvent& line) {
            if (line.text.starts_with("Copied to ") || line.text.starts_with("Copied from ")) ++served;
        };
        callbacks.onPeerState = [this](const std::string&, const std::string& state) {
            if (state == "Syncing..." && onPlan) onPlan();
        };
        server->start(callbacks);
        const Bytes key = serverKey();
        peer.id = hex(crypto::sha256(key));
        peer.name = "Desk";
        peer.model = "Mac";
        peer.key = key;
        peer.computer = true;
        pair.id = "A0000000-0000-4000-8000-000000000000";
        pair.phoneId = peer.id;
        pair.phonePath = shared().string();
        pair.localPath = local().string();
    }

    fs::path shared() const { return dir.path() / "shared"; }
    fs::path local() const { return dir.path() / "local"; }

    bool connect(PeerLink& link) {
        PhoneHello hello;
        return link.connect("127.0.0.1", server->port(), 3000) &&
               link.handshake(laptop, "Laptop", LinkMode::known, {}, serverKey(), hello) == LinkStatus::ok;
    }

    // One run over a fresh link, with more sessions when `sessions`; its events' texts.
    bool run(bool sessions, std::vector<std::string>& texts) {
        PeerLink link;
        if (!connect(link)) return false;
        PairSync sync(
            link, own, peer, pair, [&](const SyncEvent& event) { texts.push_back(event.text); },
            [&](const PairProgress& progress) {
                if (onProgress) onProgress(progress);
                if (stopAt >= 0 && progress.active && progress.filesDone >= stopAt && openedCount > 0) {
                    // The sessions keep ahead of this link, so that it is not the one to find the stop.
                    const auto ahead = std::min(progress.filesDone + 4, progress.filesTotal);
                    EXPECT_TRUE(eventually([&] { return served >= ahead; })) << served << " of " << ahead;
                    if (!link.interrupted()) {
                        stoppedAfter = static_cast<int>(progress.filesDone);
                        link.interrupt();
                    }
                }
                if (progress.filesDone != interruptAt) return;
                std::lock_guard hold(opened);
                for (PeerLink* session : extra) session->interrupt();
            });
        if (sessions)
            sync.openSession = [this](PeerLink& session) {
                if (!connect(session)) return false;
                std::lock_guard hold(opened);
                extra.push_back(&session);
                ++openedCount;
                return true;
            };
        PairState state;
        Listing cache;
        bool touched = false;
        const bool ok = sync.run(state, cache, true, touched);
        lastState = state;
        link.bye();
        {
            std::lock_guard hold(opened);
            extra.clear();
        }
        return ok;
    }

    // `count` small files in four folders and one larger than a data message.
    void fill(int count, const fs::path& root) {
        for (int i = 0; i < count; ++i) {
            const fs::path file = root / ("d" + std::to_string(i % 4)) / ("f" + std::to_string(i) + ".txt");
            fs::create_directories(file.parent_path());
            writeFile(file, std::string(static_cast<std::size_t>(100 + i), static_cast<char>('a' + i % 26)));
            LocalFiles::setTime(file.string(), t0 + i);
        }
        writeFile(root / "d1/big.bin", std::string(PeerLink::chunkSize + 5, 'b'));
    }
    void fill(int count) { fill(count, shared()); }

    // The folder a first sync fills, emptied for another first sync.
    void startAfresh(const fs::path& filled, const std::string& id) {
        fs::remove_all(filled);
        fs::create_directories(filled);
        pair.id = id;
    }

    // What the base holds, without the nodes that differ from one copy to another.
    std::map<std::string, std::string> baseOf() {
        std::map<std::string, std::string> out;
        for (const auto& [key, entry] : own.loadBase(pair.id))
            out[key] = std::to_string(entry.dir) + "|" + entry.phonePath + "|" + entry.localPath + "|" +
                       std::to_string(entry.phoneSize) + "|" + std::to_string(entry.phoneTime) + "|" +
                       std::to_string(entry.localSize) + "|" + std::to_string(entry.localTime);
        return out;
    }

    std::map<std::string, std::string> treeOf(const fs::path& root) {
        std::map<std::string, std::string> out;
        for (const auto& entry : fs::recursive_directory_iterator(root))
            if (entry.is_regular_file())
                out[entry.path().lexically_relative(root).generic_string()] = readFile(entry.path());
        return out;
    }
};

TEST_F(PairSyncSessions, DownloadsOverSessionsArriveAndAreRecordedInThePlansOrder) {
    fill(40);
    std::vector<std::string> serial;
    ASSERT_TRUE(run(false, serial));
    fs::remove_all(local());
    fs::create_directories(local());
    pair.id = "A0000000-0000-4000-8000-000000000001";  // a first sync again

    std::vector<std::string> overlapped;
    ASSERT_TRUE(run(true, overlapped));
    EXPECT_EQ(treeOf(local()), treeOf(shared()));
    EXPECT_GT(openedCount, 0);
    EXPECT_EQ(overlapped, serial) << "the same events in the same order, one link or many";
    EXPECT_EQ(own.loadBase(pair.id).size(), 41u + 4u);
    std::vector<std::string> quiet;
    ASSERT_TRUE(run(true, quiet));
    EXPECT_TRUE(quiet.empty()) << quiet.front();
}

TEST_F(PairSyncSessions, UploadsOverSessionsLandAndAreRecordedAsOverOneLink) {
    fill(40, local());
    std::vector<std::string> serial;
    ASSERT_TRUE(run(false, serial));
    EXPECT_EQ(treeOf(shared()), treeOf(local()));
    const auto serialBase = baseOf();
    EXPECT_EQ(serialBase.size(), 41u + 4u);
    startAfresh(shared(), "A0000000-0000-4000-8000-000000000001");

    std::vector<std::string> overlapped;
    ASSERT_TRUE(run(true, overlapped));
    EXPECT_EQ(treeOf(shared()), treeOf(local()));
    EXPECT_GT(openedCount, 0);
    EXPECT_EQ(overlapped, serial) << "the same events in the same order, one link or many";
    EXPECT_EQ(baseOf(), serialBase);

    // Files there as listed: each look finds what the listing saw and the upload replaces it.
    for (int i = 0; i < 20; ++i) {
        const fs::path file = local() / ("d" + std::to_string(i % 4)) / ("f" + std::to_string(i) + ".txt");
        writeFile(file, "changed here " + std::to_string(i));
        LocalFiles::setTime(file.string(), t0 + 10'000 + i);
    }
    std::vector<std::string> changed;
    ASSERT_TRUE(run(true, changed));
    EXPECT_EQ(treeOf(shared()), treeOf(local()));
    EXPECT_EQ(changed.size(), 20u) << changed.front();
    std::vector<std::string> quiet;
    ASSERT_TRUE(run(true, quiet));
    EXPECT_TRUE(quiet.empty()) << quiet.front();
}

// A copy one way or the other: the side whose files the first sync copies.
struct Direction {
    const char* name;
    fs::path (PairSyncSessions::*filled)() const;
    fs::path (PairSyncSessions::*empty)() const;
};
const Direction directions[] = {{"download", &PairSyncSessions::shared, &PairSyncSessions::local},
                                {"upload", &PairSyncSessions::local, &PairSyncSessions::shared}};

TEST_F(PairSyncSessions, WhatFailedSessionsLeaveGoesOverTheRunsOwnLink) {
    int round = 0;
    for (const Direction& direction : directions) {
        const fs::path from = (this->*direction.filled)();
        const fs::path into = (this->*direction.empty)();
        fs::remove_all(from);
        fill(60, from);
        // Broken after a few files, with more under way on them; the run's own link finishes every one.
        for (int at : {0, 5}) {
            SCOPED_TRACE(std::string(direction.name) + " " + std::to_string(at));
            startAfresh(into, "A0000000-0000-4000-8000-00000000000" + std::to_string(round++));
            interruptAt = at;
            std::vector<std::string> texts;
            ASSERT_TRUE(run(true, texts));
            EXPECT_EQ(treeOf(local()), treeOf(shared()));
            EXPECT_EQ(texts.size(), 61u) << "one line per file, no warning";
            EXPECT_TRUE(namesStarting(into / "d0", ".twsync-").empty());
        }
    }
}

TEST_F(PairSyncSessions, AStopEndsTheCopiesOnEverySession) {
    int round = 0;
    for (const Direction& direction : directions) {
        SCOPED_TRACE(direction.name);
        const fs::path from = (this->*direction.filled)();
        const fs::path into = (this->*direction.empty)();
        fs::remove_all(from);
        fill(200, from);
        fs::remove(from / "d1/big.bin");  // every file goes over the sessions
        startAfresh(into, "A0000000-0000-4000-8000-00000000001" + std::to_string(round++));
        openedCount = 0;
        served = 0;
        stopAt = 3;
        std::vector<std::string> texts;
        EXPECT_FALSE(run(true, texts)) << "ended as with a dead link";
        EXPECT_EQ(lastState.text, "Connection lost");
        ASSERT_GT(openedCount, 0);
        std::size_t placed = 0;
        for (const auto& [path, contents] : treeOf(into))
            placed += path.find("/.twsync-") == std::string::npos;
        // At most what was under way then: the jobs made ready ahead and the one being settled, an
        // upload's of several files.
        EXPECT_LE(placed,
                  static_cast<std::size_t>(stoppedAfter) + (overlap::ahead + 1) * overlap::filesPerJob)
            << "the sessions beside the stopped link stopped too";

        // Nothing is lost: the next run brings the rest.
        stopAt = -1;
        std::vector<std::string> rest;
        ASSERT_TRUE(run(true, rest));
        EXPECT_EQ(treeOf(local()), treeOf(shared()));
        EXPECT_TRUE(namesStarting(into / "d0", ".twsync-").empty());
        EXPECT_TRUE(lastState.text.starts_with("Synced at ")) << lastState.text;
    }
}

TEST_F(PairSyncSessions, AnUploadOverAFileChangedThereAfterTheLookIsRefusedAndBothVersionsKept) {
    writeFile(shared() / "a.txt", "one");
    LocalFiles::setTime((shared() / "a.txt").string(), t0);
    std::vector<std::string> first;
    ASSERT_TRUE(run(false, first));

    writeFile(local() / "a.txt", "this computer's two");
    LocalFiles::setTime((local() / "a.txt").string(), t0 + 5000);
    // The run has looked at the file there and found it as listed; it is changed before the upload begins.
    bool changed = false;
    onProgress = [&](const PairProgress& progress) {
        if (changed || !progress.active || progress.current != "a.txt") return;
        writeFile(shared() / "a.txt", "one, and the far side's append");
        changed = true;
    };
    std::vector<std::string> texts;
    ASSERT_TRUE(run(false, texts));
    ASSERT_TRUE(changed);
    EXPECT_EQ(readFile(shared() / "a.txt"), "one, and the far side's append");
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Could not copy “a.txt” to Desk: failed."), texts.end());
    EXPECT_TRUE(lastState.text.starts_with("Synced with warnings at ")) << lastState.text;

    onProgress = nullptr;
    std::vector<std::string> next;
    ASSERT_TRUE(run(false, next));
    EXPECT_EQ(readFile(shared() / "a.txt"), "this computer's two");
    const auto copies = namesStarting(shared(), "a (from Desk ");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(readFile(shared() / copies[0]), "one, and the far side's append");
    EXPECT_EQ(treeOf(local()), treeOf(shared()));
}

TEST_F(PairSyncSessions, AnUploadOverSessionsNeverReplacesWhatChangedThereSinceTheListing) {
    fill(30, local());
    std::vector<std::string> first;
    ASSERT_TRUE(run(true, first));
    struct Case {
        const char* name;
        const char* why;
    } cases[] = {
        {"d0/f0.txt", "listed there, edited on both sides"},
        {"new.txt", "new here, made there meanwhile"},
        {"empty.txt", "new and empty here, made there meanwhile: nothing to send still sends no file"},
    };
    for (const Case& c : cases) {
        writeFile(local() / c.name, c.name == std::string("empty.txt") ? "" : "this computer's version");
        LocalFiles::setTime((local() / c.name).string(), t0 + 20'000);
    }
    // Enough other new files here that the uploads go over the sessions.
    for (int i = 0; i < 20; ++i) writeFile(local() / "more" / ("m" + std::to_string(i) + ".txt"), "more");
    onPlan = [&] {
        for (const Case& c : cases) writeFile(shared() / c.name, std::string("the far side's ") + c.name);
    };
    openedCount = 0;
    std::vector<std::string> texts;
    ASSERT_TRUE(run(true, texts));
    EXPECT_GT(openedCount, 0);
    onPlan = nullptr;
    std::vector<std::string> next;
    ASSERT_TRUE(run(true, next));
    EXPECT_EQ(treeOf(local()), treeOf(shared()));
    std::multiset<std::string> contents;
    for (const auto& [path, text] : treeOf(shared())) contents.insert(text);
    for (const Case& c : cases) {
        EXPECT_EQ(contents.count(std::string("the far side's ") + c.name), 1u) << c.why;
    }
    EXPECT_EQ(contents.count("this computer's version"), 2u);
    EXPECT_EQ(contents.count(""), 1u) << "the empty file kept beside the far side's";
}

TEST_F(PairSyncSessions, AFolderTurnedIntoALinkAfterTheListingSendsNothingFromWhereItLeads) {
    fill(40, local());
    const fs::path outside = dir / "outside";
    onPlan = [&] {
        // The same names and sizes where the link leads, other contents.
        fs::create_directories(outside);
        for (const auto& entry : fs::directory_iterator(local() / "d2"))
            writeFile(outside / entry.path().filename(), std::string(entry.file_size(), '#'));
        fs::rename(local() / "d2", dir / "d2-moved");
        fs::create_directory_symlink(outside, local() / "d2");
    };
    std::vector<std::string> texts;
    ASSERT_TRUE(run(true, texts));
    onPlan = nullptr;
    EXPECT_GT(openedCount, 0);
    for (const auto& [path, text] : treeOf(shared()))
        EXPECT_NE(text.find_first_not_of('#'), std::string::npos) << path << " came from outside the pair";
    EXPECT_TRUE(fs::exists(shared() / "d0/f0.txt")) << "the rest went";
}

TEST_F(PairSyncSessions, SessionsThatCannotBeOpenedLeaveTheWorkToTheRunsOwnLink) {
    fill(20);
    PeerLink link;
    ASSERT_TRUE(connect(link));
    std::atomic<int> asked{0};
    PairSync sync(
        link, own, peer, pair, [](const SyncEvent&) {}, [](const PairProgress&) {});
    sync.openSession = [&](PeerLink&) {
        ++asked;
        return false;
    };
    PairState state;
    Listing cache;
    bool touched = false;
    ASSERT_TRUE(sync.run(state, cache, true, touched));
    link.bye();
    EXPECT_GT(asked, 0);
    EXPECT_EQ(treeOf(local()), treeOf(shared()));
    EXPECT_TRUE(state.text.starts_with("Synced at ")) << state.text;
}

}  // namespace
}  // namespace tw::test

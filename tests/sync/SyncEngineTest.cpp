/*
 * Runs the sync engine on its own thread against a device server started by the fixture, and
 * judges it by what comes out: files in the two folders, states and events passed to callbacks,
 * and requests the server recorded. A test usually stores the phone and its folder pair, starts
 * the engine, waits for a "Synced at " state, changes something and polls until the effect shows.
 * Time limits carry meaning: they are kept below the wait that would hide a failure, so raising
 * one can make its test prove nothing. Tests that alter the phone or pair do so before storing
 * them, and those needing other timings or a fresh store build an engine of their own.
 */
#include <stdlib.h>
#include <time.h>

#include <atomic>

#include "EngineFixtures.h"
#include "link/Requests.h"
#include "support/ThreadState.h"

namespace tw::test {
namespace {

using Fault = DeviceTestServer::Fault;

using Activity = SyncEngine::Activity;

// Waits until the engine's thread is doing `activity`.
bool reaches(const SyncEngine& engine, Activity activity) {
    // Samples the current activity, so this suits states that last; a brief one can pass between
    // two looks.
    return eventually([&] { return engine.progress().activity == activity; });
}

struct Engine : EngineFixture {
    // Starts the engine and waits for its first exchange with the device to end.
    void startAndSettle() {
        // The ASSERT below returns from this helper alone; the calling test records the failure
        // but runs on.
        engine.start(reports.callbacks());
        ASSERT_TRUE(eventually([&] { return reports.countStates(phone.id, "Synced at ") >= 1; }));
    }
};

TEST_F(Engine, LocalChangeReachesTheDeviceWithoutAsking) {
    linkDevice();
    startAndSettle();
    writeFile(local() / "notes" / "new.txt", "written here");
    // Well inside the 15 s pass wait: the folder watch woke the thread.
    EXPECT_TRUE(eventually([&] { return readFile(remote() / "notes" / "new.txt") == "written here"; }, 12s));
}

TEST_F(Engine, DeviceFileArrivesOnTheNextPass) {
    linkDevice();
    startAndSettle();
    writeFile(remote() / "from-device.txt", "written there");
    // The change is on the device's side, so the test wakes the engine itself. The 12 s limit is
    // shorter than the 15 s pass wait, so the timer alone cannot be what brings the file.
    engine.syncNow();
    EXPECT_TRUE(eventually([&] { return readFile(local() / "from-device.txt") == "written there"; }, 12s));
}

// Blocks the engine's thread inside its own state callback, calls syncNow() in the middle of that
// pass, then lets go. The wake-up has to be remembered until the pass ends and start another one.
TEST_F(Engine, WakeUpDuringAPassIsNotLost) {
    linkDevice();
    // Holds the sync thread inside its first exchange until opened.
    struct Gate {
        std::mutex lock;  // guards the two flags
        std::condition_variable changed;
        bool held = false, opened = false;
        void open() {
            {
                std::lock_guard hold(lock);
                opened = true;
            }
            // One condition variable serves both directions, "held" for the test and "opened" for
            // the engine's thread; each waiter checks its own flag.
            changed.notify_all();
        }
    } gate;
    // Also covers an early return from a failed ASSERT: the gate opens first, because the engine's
    // thread may still be waiting in the callback when finish() is called. Declared after the
    // gate, so it runs while the gate that the callback refers to still exists.
    struct Finally {
        Engine& test;
        Gate& gate;
        ~Finally() {
            gate.open();
            test.finish();
        }
    } finally{*this, gate};
    auto callbacks = reports.callbacks();
    callbacks.onPhoneState = [&gate](const std::string&, const std::string& text) {
        if (!text.starts_with("Synced at ")) return;
        std::unique_lock hold(gate.lock);
        // Held stays true for good, so the first exchange alone is stopped and later passes go
        // straight through.
        if (gate.held) return;
        gate.held = true;
        gate.changed.notify_all();
        // Waiting releases the lock, which lets open() set its flag. The predicate also covers a
        // gate opened before the wait begins.
        gate.changed.wait(hold, [&] { return gate.opened; });
    };
    engine.start(std::move(callbacks));
    {
        std::unique_lock hold(gate.lock);
        ASSERT_TRUE(gate.changed.wait_for(hold, 20s, [&] { return gate.held; }));
    }
    // The first pass is still running: its exchange has not returned yet.
    writeFile(remote() / "late.txt", "late");
    // Must come before the gate opens, or the wake-up could fall between two passes and the test
    // would no longer cover the case it is about.
    engine.syncNow();
    gate.open();
    // 8 s is well below the 15 s pass wait, so a lost wake-up fails here instead of being made
    // good by the next timed pass.
    EXPECT_TRUE(eventually([&] { return readFile(local() / "late.txt") == "late"; }, 8s));
}

TEST_F(Engine, StopEndsTheWaitAndTheQuietPeriodAtOnce) {
    linkDevice();
    // Each wait lasts a minute here, so an engine that sat one out would be seen.
    SyncEngine::Timings timings;
    timings.passWait = 60s;
    timings.quiet = 60s;
    timings.quietLimit = 120s;
    for (const auto waiting : {Activity::waitingForWake, Activity::waitingForQuiet}) {
        const bool quiet = waiting == Activity::waitingForQuiet;
        SCOPED_TRACE(quiet ? "in the quiet period" : "in the wait between passes");
        Reports seen;
        SyncEngine held(store, timings);
        held.start(seen.callbacks());
        ASSERT_TRUE(eventually([&] { return seen.countStates(phone.id, "Synced at ") >= 1; }));
        // The "Synced at " state is reported while the pass is still running. Waiting for the idle
        // state keeps the write below from falling into that pass.
        ASSERT_TRUE(reaches(held, Activity::waitingForWake));
        // A local change ends the wait for a wake-up and begins the quiet period.
        if (quiet) writeFile(local() / "busy.log", "written here");
        ASSERT_TRUE(reaches(held, waiting));
        const auto start = Clock::now();
        held.stop();
        held.waitFinished(30s);
        EXPECT_LT(secondsSince(start), 20.0);
    }
}

// Four runs with the folder missing, missing, present and missing again: the warning count goes 1,
// 1, then 2 at the end. A clean run in between is what makes the warning new.
TEST_F(Engine, RecurringWarningIsShownOnce) {
    pair.localPath = (dir / "missing").string();
    linkDevice();
    const std::string text =
        "Folder on this computer not found: " + pair.localPath + ". Nothing is deleted on the iPhone.";
    engine.start(reports.callbacks());
    std::size_t runs = 0;
    // The first call counts the pass that start() begins by itself; later calls ask for one. Each
    // then waits until as many pair states were reported as there were runs, so the third call
    // waits for three.
    const auto pass = [&] {
        if (runs > 0) engine.syncNow();
        ++runs;
        return eventually([&] { return reports.pairStateCount() >= runs; });
    };
    ASSERT_TRUE(pass());
    EXPECT_EQ(reports.countEvents(text), 1u);
    ASSERT_TRUE(pass());
    EXPECT_EQ(reports.countEvents(text), 1u) << "the same warning again is not shown";
    std::filesystem::create_directories(pair.localPath);
    ASSERT_TRUE(pass());
    // Removes an empty directory only, so this relies on the pass before having brought no files
    // into it.
    std::filesystem::remove(pair.localPath);
    ASSERT_TRUE(pass());
    EXPECT_EQ(reports.countEvents(text), 2u) << "after a run without it, it is new again";
}

TEST_F(Engine, UnreachableDeviceShowsItsStatusAndIsTriedAgain) {
    struct Case {
        const char* why;
        bool computer;
        const char* text;
    };
    const Case cases[] = {
        {"a phone is asked to open the app", false, "Not found. Open Twinshelf on the iPhone."},
        {"a computer is just not there", true, "Not in the network now"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Each case gets its own store, and with it a key of its own that the server must be told
        // about before it is contacted. The reports and engine below hide the fixture's members of
        // the same name.
        Store own(StorePlace::given(dir / (c.computer ? "computer" : "phone")));
        device.knowComputer(crypto::publicKey(own.computerKey()));
        phone.computer = c.computer;
        // Nothing listens on this port, so the first attempt fails while the server itself is up.
        phone.port = closedPort();
        own.putPhone(phone);
        own.putPair(pair);
        Reports reports;
        SyncEngine engine(own);
        engine.start(reports.callbacks());
        ASSERT_TRUE(eventually([&] { return reports.countStates(phone.id, c.text) >= 1; }));
        EXPECT_EQ(reports.countStates(phone.id, "Synced at "), 0u);
        // Corrects the address in the store while the engine runs. The next pass has to read it
        // from there, as the engine is neither restarted nor told of the change.
        own.setPhoneAddress(phone.id, "127.0.0.1", device.port());
        engine.syncNow();
        EXPECT_TRUE(eventually([&] { return reports.countStates(phone.id, "Synced at ") >= 1; }, 12s));
    }
}

TEST_F(Engine, PairsAreAnnouncedToComputersFirstAndToEveryDeviceLast) {
    struct Case {
        const char* why;
        bool computer;
        std::vector<std::string> ops;
    };
    const Case cases[] = {
        {"a phone hears of its pairs at the end only", false, {"tree", "pairs", "bye"}},
        {"a computer hears of them at once, and again at the end", true, {"pairs", "tree", "pairs", "bye"}},
    };
    std::size_t sessions = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Store own(StorePlace::given(dir / (c.computer ? "computer" : "phone")));
        device.knowComputer(crypto::publicKey(own.computerKey()));
        phone.computer = c.computer;
        own.putPhone(phone);
        own.putPair(pair);
        {
            // The inner scope ends the engine before the recorded session is examined. It is
            // started with no callbacks at all, which it has to cope with.
            SyncEngine engine(own);
            engine.start({});
            ASSERT_TRUE(device.waitForSessions(++sessions));
        }
        // The server outlives both cases and keeps their sessions in one list: the first case
        // reads index 0, the second index 1.
        const auto session = device.sessions()[sessions - 1];
        EXPECT_EQ(opsOf(session), c.ops);
        for (const Json& request : session.requests) {
            if (jsonString(request, "op", "") != "pairs") continue;
            const auto folders = requests::readPairsFolders(request);
            ASSERT_EQ(folders.size(), 1u);
            EXPECT_EQ(folders[0].path, "/Docs");
            // A computer is told which folder it is paired with on this side; a phone gets its own
            // path and no peer.
            EXPECT_EQ(folders[0].peer.has_value(), c.computer);
            if (c.computer) {
                EXPECT_EQ(folders[0].peer, local().string());
            }
        }
    }
}

// The first session comes from the start, the second from forget(). Both carry an empty list of
// pairs, which is how the other computer learns that nothing is shared with it.
TEST_F(Engine, ComputerWithoutPairsIsToldOnceAndAgainWhenForgotten) {
    linkDevice(/*computer=*/true, /*withPair=*/false);
    engine.start(reports.callbacks());
    ASSERT_TRUE(device.waitForSessions(1));
    engine.forget(phone);
    ASSERT_TRUE(device.waitForSessions(2));
    for (const auto& session : device.sessions()) {
        EXPECT_EQ(opsOf(session), (std::vector<std::string>{"pairs", "bye"}));
        EXPECT_TRUE(requests::readPairsFolders(session.requests[0]).empty());
    }
    // Answered: it is not contacted again while it has no pairs, on the pass that starts at once.
    ASSERT_TRUE(reaches(engine, Activity::waitingForWake));
    // Read once the engine is idle, so a higher number can only come from a pass that began
    // afterwards. That pass must leave the connection count at 2.
    const int passes = engine.progress().passes;
    engine.syncNow();
    ASSERT_TRUE(eventually([&] { return engine.progress().passes > passes; }));
    EXPECT_EQ(device.connectionsSoFar(), 2u);
}

TEST_F(Engine, PasscodeResetAsksTheUserAndSendsTheAnswer) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    struct Case {
        const char* why;
        bool folder;
        std::optional<bool> answer;  // nullopt: no prompt installed
        std::string errorCode;
        std::string text;
        EventKind kind;
        std::string state;
    };
    const Case cases[] = {
        {"confirmed: the moment the device allows a new passcode", false, true, "",
         "Passcode reset on Test iPhone confirmed. A new passcode can be set there after 14.11.2023 22:13.",
         EventKind::info, "Passcode reset confirmed"},
        {"a folder's passcode, declined", true, false, "",
         "Folder passcode reset on Test iPhone was declined.", EventKind::info, "Waiting..."},
        {"nobody to ask counts as declined", false, std::nullopt, "",
         "Passcode reset on Test iPhone was declined.", EventKind::info, "Waiting..."},
        {"the device needs the internet: no prefix", true, true, "noInternet",
         "Test iPhone needs the internet to check the time. Connect it and try again.", EventKind::warning,
         "Waiting..."},
        {"any other error is named", false, true, "failed",
         "Passcode reset on Test iPhone did not go through: failed.", EventKind::warning, "Waiting..."},
    };
    linkDevice();
    // This many seconds since 1970 is 22:13:20 in UTC, and the time zone is set to UTC above, so
    // the first case expects a text ending in 22:13 on whatever machine it runs.
    device.setRecoverReady(1'700'000'000);
    std::size_t sessions = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Built anew for each case, so a folder target from one case does not carry over to the
        // next.
        Json extras = {{"recovery", true}};
        if (c.folder) extras["recoveryTarget"] = "folder";
        device.setWelcomeExtras(extras);
        // The cases with an error code come last: an op error cannot be taken back.
        if (!c.errorCode.empty()) device.setOpError("recover", c.errorCode);

        std::string askedCode;
        // Starts as the opposite of the expected value, so a prompt that was never called fails
        // the check below.
        bool askedFolder = !c.folder;
        Reports reports;
        SyncEngine engine(store);
        auto callbacks = reports.callbacks();
        // With no answer the callback stays unset, which is the case of nobody to ask. Where it is
        // set, the answer has a value and can be read directly.
        if (c.answer)
            callbacks.onRecoveryRequest = [&](const Phone& asking, const std::string& code, bool folder,
                                              const std::function<bool()>&) {
                EXPECT_EQ(asking.id, phone.id);
                askedCode = code;
                askedFolder = folder;
                return *c.answer;
            };
        engine.start(std::move(callbacks));
        // Either closing state ends the wait. A wrong outcome is then caught by the exact checks
        // below instead of running into the time limit.
        ASSERT_TRUE(eventually([&] {
            return reports.countStates(phone.id, "Passcode reset confirmed") +
                       reports.countStates(phone.id, "Waiting...") >=
                   1;
        }));
        // The device goes on asking for a reset, so another pass would add a session, states and
        // an event and upset the exact counts below.
        engine.stop();
        ASSERT_TRUE(device.waitForSessions(++sessions));
        const auto session = device.sessions()[sessions - 1];

        // The reset takes the place of the sync in this session: no tree is asked for, although a
        // pair is linked.
        EXPECT_EQ(opsOf(session), (std::vector<std::string>{"recover", "bye"}));
        EXPECT_EQ(jsonBool(session.requests[0], "confirm"), c.answer.value_or(false));
        if (c.answer) {
            // The code shown to the user must be the one the device has for this session, or
            // comparing the two would tell the user nothing.
            EXPECT_EQ(askedCode, session.recoveryCode);
            EXPECT_EQ(askedFolder, c.folder);
        }
        const auto states = reports.statesOf(phone.id);
        ASSERT_EQ(states.size(), 2u);
        EXPECT_EQ(states[0], "Asks to reset the passcode");
        EXPECT_EQ(states[1], c.state);
        const auto events = reports.allEvents();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].text, c.text);
        EXPECT_EQ(events[0].kind, c.kind);
        EXPECT_EQ(events[0].phoneId, phone.id);
        EXPECT_TRUE(events[0].pairId.empty());
    }
}

TEST_F(Engine, StopWhileThePromptIsOpenSendsNothing) {
    linkDevice();
    device.setWelcomeExtras({{"recovery", true}});
    auto callbacks = reports.callbacks();
    callbacks.onRecoveryRequest = [](const Phone&, const std::string&, bool,
                                     const std::function<bool()>& cancelled) {
        // As the application's prompt does: give up once the engine does.
        for (int i = 0; i < 480 && !cancelled(); ++i) std::this_thread::sleep_for(250ms);
        return false;
    };
    engine.start(std::move(callbacks));
    ASSERT_TRUE(eventually([&] { return reports.countStates(phone.id, "Asks to reset the passcode") >= 1; }));
    const auto start = Clock::now();
    engine.stop();
    engine.waitFinished(60s);
    EXPECT_LT(secondsSince(start), 30.0) << "the prompt gives up on its own after 120 s";
    ASSERT_TRUE(device.waitForSessions(1));
    // A session was opened, yet not even a refusal was sent: stopping must not be taken for the
    // user's answer.
    EXPECT_TRUE(device.sessions()[0].requests.empty());
    EXPECT_EQ(reports.statesOf(phone.id).back(), "Asks to reset the passcode");
}

TEST_F(Engine, StopBreaksABlockedTransferAtOnce) {
    // 4 MiB, more than one data message carries, so the transfer is still unfinished when the
    // device falls silent.
    writeFile(remote() / "big.bin", std::string(4 << 20, 'x'));
    // The device goes silent after the first piece of the file: tree, plan and
    // read replies, one data message, then nothing.
    device.setFault(Fault::stall, 4);
    linkDevice();
    engine.start(reports.callbacks());
    ASSERT_TRUE(eventually([&] {
        const auto sessions = device.sessions();
        if (sessions.empty()) return false;
        const auto ops = opsOf(sessions[0]);  // a session just begun has asked nothing yet
        return !ops.empty() && ops.back() == "read";
    }));
    // Blocked in its receive, as the device's own thread is in its own.
    ASSERT_TRUE(eventually([] { return threadsInsideSystemCall(SYS_recvfrom) >= 2; }));
    // Timed from when both threads are seen in the system call. The "read" request alone would not
    // show that the engine is already blocked.
    const auto start = Clock::now();
    engine.stop();
    engine.waitFinished(60s);
    EXPECT_LT(secondsSince(start), 30.0) << "a silent device is given up on after 60 s";
    EXPECT_EQ(reports.statesOf(phone.id).back(), "Connection lost");
    // A transfer cut short must not leave a partial file under the final name.
    EXPECT_FALSE(std::filesystem::exists(local() / "big.bin"));
}

// The engine is not started here: withPhone() connects by itself and has run the callback by the
// time it returns. It says "bye" after the first callback, but not after the second, which closed
// the link itself.
TEST_F(Engine, WithPhoneLendsALinkAndEndsItPolitely) {
    linkDevice();
    engine.withPhone(phone, [](PeerLink* link, LinkStatus status) {
        ASSERT_EQ(status, LinkStatus::ok);
        ASSERT_NE(link, nullptr);
        EXPECT_TRUE(link->request(requests::foldersRequest()));
    });
    engine.withPhone(phone, [](PeerLink* link, LinkStatus) {
        ASSERT_NE(link, nullptr);
        link->request(requests::foldersRequest());
        link->close();
    });
    ASSERT_TRUE(device.waitForSessions(2));
    EXPECT_EQ(opsOf(device.sessions()[0]), (std::vector<std::string>{"folders", "bye"}));
    EXPECT_EQ(opsOf(device.sessions()[1]), (std::vector<std::string>{"folders"}));

    store.setPhoneAddress(phone.id, "127.0.0.1", closedPort());
    bool called = false;
    // The new port went to the store only, so the phone is taken from there. The callback runs
    // even when the connection fails, with a null link and the reason in the status, so callers
    // must check before using the link.
    engine.withPhone(stored(), [&](PeerLink* link, LinkStatus status) {
        called = true;
        EXPECT_EQ(link, nullptr);
        EXPECT_EQ(status, LinkStatus::notFound);
    });
    EXPECT_TRUE(called);
}

// A file written to without pause holds the pass back, but not for ever.
TEST_F(Engine, EndlessLocalWritesDelayThePassOnlySoLong) {
    linkDevice();
    SyncEngine::Timings timings;
    // Writes come every 200 ms and the quiet period needs 60 s without one, so the 5 s limit is
    // what can let the pass go ahead.
    timings.quiet = 60s;  // longer than any pause of the writer, however loaded the machine
    timings.quietLimit = 5s;
    Reports seen;
    SyncEngine held(store, timings);
    held.start(seen.callbacks());
    ASSERT_TRUE(eventually([&] { return seen.countStates(phone.id, "Synced at ") >= 1; }));
    ASSERT_TRUE(reaches(held, Activity::waitingForWake));
    // Every quiet period from here on begins after this.
    const auto start = Clock::now();
    // Set by the test's thread and read by the writer's, hence atomic. The writer also stops by
    // itself after 60 s.
    std::atomic<bool> done{false};
    std::thread writer([&] {
        const auto until = Clock::now() + 60s;
        for (int i = 0; !done && Clock::now() < until; ++i) {
            writeFile(local() / "busy.log", std::to_string(i));
            std::this_thread::sleep_for(200ms);
        }
    });
    ASSERT_TRUE(reaches(held, Activity::waitingForQuiet));
    // Written once the quiet period has begun, so its arrival proves that a pass ran after it,
    // while the writer was still busy.
    writeFile(remote() / "from-device.txt", "meanwhile");
    EXPECT_TRUE(eventually([&] { return readFile(local() / "from-device.txt") == "meanwhile"; }, 30s));
    // The clock started before the first write, so a pass held back for the full 5 s cannot show
    // less than that; 4.9 leaves a little room for rounding.
    EXPECT_GT(secondsSince(start), 4.9) << "the pass came before the quiet limit";
    done = true;
    // The writer uses locals of this test by reference, so it must have ended before they go.
    writer.join();
    held.stop();
    held.waitFinished(10s);
}

}  // namespace
}  // namespace tw::test

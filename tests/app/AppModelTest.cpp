/*
 * Runs the application model over a temporary data folder and checks how calls made on other
 * threads reach it. The tests take the callback sets the model offers its sync engine and peer
 * server, call them from plain threads, then run the GUI thread's events through eventuallyOnGui
 * until the effect shows in the model's getters. Stored devices and pairs must be seeded before a
 * model is built, since the model reads them as it starts. The remaining tests drive the model
 * directly, or check the blocking wait behind its yes-or-no prompts with a clock of their own.
 */
#include "TestModel.h"
#include "model/AppModel.h"

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <thread>

#include "QtWaiting.h"
#include "server/PeerServer.h"
#include "storage/Store.h"
#include "support/TempDir.h"
#include "sync/SyncEngine.h"

namespace tw {
namespace {

using test::TestModel;

using namespace std::chrono_literals;

// Only the first character of `idDigit` enters the id, repeated 64 times, so device("a") gives the
// same id on each call. Tests can therefore compare with device("a").id without keeping the object
// they seeded.
Phone device(const std::string& idDigit, bool computer = false) {
    return Phone{.id = std::string(64, idDigit[0]),
                 .name = "Device " + idDigit,
                 .custom = "",
                 .model = computer ? "Mac" : "iPhone14,2",
                 .key = Bytes(32, 7),
                 .host = "127.0.0.1",
                 .port = 1,
                 .computer = computer,
                 .shared = {}};
}

// `phoneId` should be the id of a seeded device, as that is how a pair is tied to its device.
Pair pairWith(const std::string& id, const std::string& phoneId) {
    return Pair{.id = id,
                .phoneId = phoneId,
                .phonePath = "Docs",
                .phoneTitle = "",
                .phoneFolder = 0,
                .localPath = "/tmp/x",
                .allowDeletes = 0};
}

class AppModelTest : public ::testing::Test {
protected:
    // Has to happen before a test builds its model, because the login item is looked for under
    // this folder. The value is process-wide, so it is dropped again after each test, before the
    // folder it names goes away.
    void SetUp() override { ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1); }
    void TearDown() override { ::unsetenv("XDG_CONFIG_HOME"); }

    // Models built from these options within one test share the data folder, so a second one
    // starts from what the first one stored.
    LaunchOptions testOptions() const {
        LaunchOptions options;
        options.data = (dir / "data").string();
        return options;
    }
    // Seeds the data folder's settings before a model loads them.
    void seed(const std::vector<Phone>& phones, const std::vector<Pair>& pairs) {
        // The store is closed when this function returns, before the test opens the same folder
        // through a model. Phones go in first, so the device a pair names is already there when
        // the pair is written.
        Store store(StorePlace::given(dir / "data"));
        for (const Phone& phone : phones) store.putPhone(phone);
        for (const Pair& pair : pairs) store.putPair(pair);
    }

    test::TempDir dir;
};

// Counts a signal and notes whether every emission came on the GUI thread.
struct SignalProbe {
    // Plain fields are enough: with correct delivery they are written on the GUI thread, which is
    // also the one that reads them.
    int count = 0;
    bool offThread = false;
    template <typename Signal>
    SignalProbe(AppModel& model, Signal signal) {
        // The direct connection runs the lambda on whichever thread emits. An automatic one would
        // be queued over to the model's thread, and `offThread` could then never become true. The
        // lambda keeps `this`, so a probe has to stay where it was built.
        QObject::connect(
            &model, signal, &model,
            [this] {
                ++count;
                // Sticky: one emission on a wrong thread stays recorded, however many correct ones
                // follow.
                offThread = offThread || QThread::currentThread() != qApp->thread();
            },
            Qt::DirectConnection);
    }
};

TEST_F(AppModelTest, EngineCallbacksBecomeSignalsOnTheGuiThread) {
    TestModel model(testOptions());
    SignalProbe activity(model, &AppModel::activityChanged);
    SignalProbe phoneStates(model, &AppModel::phoneStatesChanged);
    SignalProbe pairStates(model, &AppModel::pairStatesChanged);
    SignalProbe progress(model, &AppModel::progressChanged);

    const SyncEngine::Callbacks engine = model.engineCallbacks();
    // The progress report comes last on purpose. The wait below looks only at its count and takes
    // the three earlier calls as delivered by then.
    std::thread core([&] {
        SyncEvent event;
        event.text = "Copied a.txt";
        engine.onEvent(event);
        engine.onPhoneState("dev", "Syncing…");
        engine.onPairState(
            "p1", PairState{.text = "Synced", .lastSync = std::nullopt, .pendingDeletes = 3, .badNames = {}});
        engine.onPairProgress(PairProgress{.phoneId = "dev",
                                           .pairId = "p1",
                                           .active = true,
                                           .filesDone = 1,
                                           .filesTotal = 4,
                                           .bytesDone = 10,
                                           .bytesTotal = 40,
                                           .current = "a.txt"});
    });
    // Joining blocks the GUI thread without running its events. All four calls have returned by
    // now, yet the model must still look untouched, which shows that they were queued and not
    // applied from the calling thread.
    core.join();
    EXPECT_TRUE(model.activity().empty()) << "nothing changes before the GUI thread runs";
    ASSERT_TRUE(eventuallyOnGui([&] { return progress.count == 1; }));
    EXPECT_EQ(model.activity().front().text, "Copied a.txt");
    EXPECT_EQ(model.phoneStates().at("dev"), "Syncing…");
    EXPECT_EQ(model.pairStates().at("p1").pendingDeletes, 3);
    EXPECT_EQ(model.progress().at("p1").filesTotal, 4);
    // One emission each for the event, the phone state and the pair state.
    EXPECT_EQ(activity.count + phoneStates.count + pairStates.count, 3);
    for (const SignalProbe* probe : {&activity, &phoneStates, &pairStates, &progress})
        EXPECT_FALSE(probe->offThread);

    // An ended transfer removes the pair's entry; a later active report adds it again.
    std::thread([&] {
        // Only the ids are set; a report left at its defaults counts as an ended transfer. As p1
        // was the one entry, the map is empty afterwards.
        PairProgress ended;
        ended.phoneId = "dev";
        ended.pairId = "p1";
        engine.onPairProgress(ended);
    }).join();
    ASSERT_TRUE(eventuallyOnGui([&] { return progress.count == 2; }));
    EXPECT_TRUE(model.progress().empty());
}

TEST_F(AppModelTest, ServerCallbacks) {
    // The first device is the one selected at the start, which is what makes its removal below
    // move the selection.
    const Phone phone = device("a"), computer = device("b", true), lone = device("c", true);
    // Only the computer has a pair. That decides whose status counts: the server's word is ignored
    // for a computer with a pair and shown for the one without.
    seed({phone, computer, lone}, {pairWith("p1", computer.id)});
    TestModel model(testOptions());
    const PeerServer::Callbacks server = model.serverCallbacks();
    SignalProbe phones(model, &AppModel::phonesChanged);
    SignalProbe states(model, &AppModel::phoneStatesChanged);

    std::thread([&] {
        server.onPeerState(computer.id, "Connected");  // the engine reports this one's status
        server.onPeerState(lone.id, "Connected");
        // Changing the store alone does not update the model's list; the onDevicesChanged call
        // after it makes the model read the devices again.
        model.store().removePhone(phone.id);
        server.onDevicesChanged();
    }).join();
    // One state change is expected although two were reported, since the one for the paired
    // computer is dropped.
    ASSERT_TRUE(eventuallyOnGui([&] { return phones.count == 1 && states.count == 1; }));
    EXPECT_EQ(model.phoneStates().count(computer.id), 0u);
    EXPECT_EQ(model.phoneStates().at(lone.id), "Connected");
    EXPECT_EQ(model.phones().size(), 2u);
    EXPECT_FALSE(phones.offThread);
    // The selection was "a"; with it gone, "b" is first in the list.
    EXPECT_EQ(model.selectedPhone(), computer.id) << "the removed selection moves to the first device";
}

TEST_F(AppModelTest, LinkRequestWaitsForTheUser) {
    TestModel model(testOptions());
    const PeerServer::Callbacks server = model.serverCallbacks();
    // onLinkRequest blocks until there is an answer, so it needs a thread of its own while this
    // one keeps running GUI events. A future from std::async also waits for its thread when
    // destroyed, so each request must be answered or refused before the test ends.
    const auto ask = [&](std::function<bool()> cancelled) {
        return std::async(std::launch::async, [&server, cancelled] {
            return server.onLinkRequest(LinkRequest{"Office", "123 456"}, cancelled);
        });
    };
    auto first = ask([] { return false; });
    ASSERT_TRUE(eventuallyOnGui([&] { return model.linkPrompt().isOpen(); }));
    EXPECT_EQ(model.linkPrompt().name(), QStringLiteral("Office"));
    EXPECT_EQ(model.linkPrompt().code(), QStringLiteral("123 456"));

    // A second request while the prompt is open is refused at once and leaves it open.
    auto second = ask([] { return false; });
    // Polling with a zero wait lets the GUI events run in between. A plain get() here would stop
    // the very thread that has to handle the request.
    ASSERT_TRUE(eventuallyOnGui([&] { return second.wait_for(0s) == std::future_status::ready; }));
    EXPECT_FALSE(second.get());
    EXPECT_TRUE(model.linkPrompt().isOpen());

    // Answers the first request, the one the prompt was opened for; its blocked thread then
    // returns true.
    model.linkPrompt().finish(true);
    ASSERT_TRUE(eventuallyOnGui([&] { return first.wait_for(0s) == std::future_status::ready; }));
    EXPECT_TRUE(first.get());
    EXPECT_FALSE(model.linkPrompt().isOpen());
}

TEST_F(AppModelTest, APromptWhoseCallerGivesUpClosesAsNo) {
    TestModel model(testOptions());
    const SyncEngine::Callbacks engine = model.engineCallbacks();
    // Written here and read by the waiting thread, hence atomic. It is declared before `answer` so
    // that it outlives the thread that reads it.
    std::atomic<bool> gone = false;
    auto answer = std::async(std::launch::async, [&] {
        return engine.onRecoveryRequest(device("a"), "654 321", true, [&] { return gone.load(); });
    });
    ASSERT_TRUE(eventuallyOnGui([&] { return model.linkPrompt().isOpen(); }));
    EXPECT_EQ(model.linkPrompt().kind(), LinkPromptController::Kind::reset);
    EXPECT_EQ(model.linkPrompt().name(), QString::fromStdString(phoneTitle(device("a"))));
    // Mirrors the `true` passed as the third argument of the request.
    EXPECT_TRUE(model.linkPrompt().folder());
    // Well before the prompt's own limit of two minutes.
    gone = true;
    // Nobody calls finish() here: the waiting side notices `gone` through its callback and has the
    // prompt closed.
    ASSERT_TRUE(eventuallyOnGui([&] { return !model.linkPrompt().isOpen(); }));
    EXPECT_FALSE(answer.get());
}

TEST_F(AppModelTest, ServerStartsAndStopsOffTheGuiThread) {
    TestModel model(testOptions());
    model.startServer();
    // Starting happens in the background, so the port is polled; 0 means that the server is not
    // listening yet.
    EXPECT_TRUE(eventuallyOnGui([&] { return model.server().port() != 0; }));
    model.stopServer();
    // Checked without a wait, because stopServer is expected to have finished the stop when it
    // returns.
    EXPECT_EQ(model.server().port(), 0);
}

// Uses a made-up clock, so the limit of 120 seconds is tested without waiting for it in real time.
TEST(PromptWait, UnansweredUntilTheLimitIsNo) {
    const auto start = std::chrono::system_clock::now();
    std::atomic<int> clockReads = 0;
    std::atomic<bool> pastLimit = false;
    std::atomic<bool> closed = false;
    AnswerCallback kept;
    // The first read sets the limit; later ones stay a second short of it until the test moves on.
    const WallClock clock = [&] {
        const int read = ++clockReads;
        // With the limit at start + 120s, the second and later reads leave one second to go, and
        // reads after `pastLimit` is set lie one second beyond it.
        return pastLimit ? start + 121s : read == 1 ? start : start + 119s;
    };
    auto waiting = std::async(std::launch::async, [&] {
        // The callback is stored and not called, so only the limit can end this wait.
        return waitForAnswer([] { return false; }, [&](AnswerCallback answer) { kept = answer; },
                             [&] { closed = true; }, 120s, clock);
    });
    // The first read only fixes the limit. Three reads mean that the time was looked at again
    // after an earlier look had not ended the wait.
    ASSERT_TRUE(eventuallyOnGui([&] { return clockReads >= 3; })) << "a second look, a round later";
    EXPECT_EQ(waiting.wait_for(0s), std::future_status::timeout) << "still waiting short of the limit";
    EXPECT_FALSE(closed);
    pastLimit = true;
    // Besides giving the result, get() orders the other thread's write to `kept` before the use of
    // it below.
    EXPECT_FALSE(waiting.get());
    EXPECT_TRUE(closed);
    // The wait has returned, so whatever the callback writes to must be kept alive by the callback
    // itself and not lie on the ended call's stack.
    kept(true);  // a late answer after the wait ended is harmless
}

// The answer arrives from inside the step that shows the prompt, on the same thread. It has to be
// remembered and must not need a lock that the caller still holds.
TEST(PromptWait, AnAnswerGivenAtOnceIsTaken) {
    EXPECT_TRUE(
        waitForAnswer([] { return false; }, [](AnswerCallback answer) { answer(true); }, [] {}, 120s));
}

TEST_F(AppModelTest, ActivityKeepsTheNewest2000) {
    TestModel model(testOptions());
    // The texts run from "0" to "2000", one more than fits. New entries go to the front, so "0"
    // falls off the back and "1" becomes the oldest.
    for (int i = 0; i < 2001; ++i) {
        SyncEvent event;
        event.text = std::to_string(i);
        model.addActivity(event);
    }
    ASSERT_EQ(model.activity().size(), AppModel::maxActivity);
    EXPECT_EQ(model.activity().front().text, "2000");
    EXPECT_EQ(model.activity().back().text, "1") << "the oldest went";
}

TEST_F(AppModelTest, TestPairIsAddedOncePerDevice) {
    seed({device("a"), device("b", true)}, {});
    LaunchOptions options = testOptions();
    // The option is the device path and the local path with a bar between them, here "Docs" and
    // the folder `local`.
    options.testPair = "Docs|" + (dir / "local").string();
    { TestModel model(options); }
    // The model in the block above has added the pairs and closed. This second one reads them back
    // and must recognise them instead of adding two more.
    TestModel model(options);
    ASSERT_EQ(model.pairs().size(), 2u) << "one per device, and a second start adds none";
    EXPECT_EQ(model.pairs()[0].phonePath, "Docs");
    EXPECT_EQ(model.pairs()[0].localPath, (dir / "local").string());
    // The length of a UUID in text form: 32 hexadecimal digits and 4 hyphens.
    EXPECT_EQ(model.pairs()[0].id.size(), 36u);
    // The test did not create this folder; the model did while adding the pair.
    EXPECT_TRUE(std::filesystem::is_directory(dir / "local"));

    options.testPair = "no bar here";
    options.data = (dir / "other").string();
    // A device is stored in the fresh folder so that the empty list can only come from the option
    // without a bar, not from having nothing to pair with.
    Store(StorePlace::given(dir / "other")).putPhone(device("c"));
    EXPECT_TRUE(TestModel(options).pairs().empty());
}

// An explicitly given data folder must leave the login item alone; only a start over the default
// folder may register it.
TEST_F(AppModelTest, FirstRunRegistersTheLoginItemOnlyOverTheUsersDataFolder) {
    { TestModel model(testOptions()); }
    EXPECT_FALSE(std::filesystem::exists(dir / "data/settings.json"));
    EXPECT_FALSE(std::filesystem::exists(dir / "config/autostart/twinshelf.desktop"));

    ::setenv("XDG_DATA_HOME", (dir / "share").c_str(), 1);
    {
        // Without a data option the model falls back to XDG_DATA_HOME, which was pointed into the
        // temporary folder just before, so the real user's settings stay untouched.
        TestModel model(LaunchOptions{});
        EXPECT_TRUE(model.autostart());
        EXPECT_TRUE(std::filesystem::exists(dir / "share/Twinshelf/settings.json"));
        model.setAutostart(false);
        EXPECT_FALSE(model.autostart());
    }
    // Starts over the same folders with the login item switched off. Registering on each start,
    // and not just the first, would turn it on again here.
    TestModel again(LaunchOptions{});
    EXPECT_FALSE(again.autostart()) << "the user's choice stands after the first run";
    ::unsetenv("XDG_DATA_HOME");
}

TEST_F(AppModelTest, LinkedSelectsTheNewDevice) {
    seed({device("a")}, {});
    TestModel model(testOptions());
    EXPECT_EQ(model.selectedPhone(), device("a").id);
    // The device is stored first, because linked() is given only an id and a name and then selects
    // the device by that id.
    model.store().putPhone(device("b"));
    model.linked(device("b").id, "Office");
    EXPECT_EQ(model.selectedPhone(), device("b").id);
    EXPECT_EQ(model.activity().front().text, "Linked with Office. Now add a folder pair.");
    // The entry carries the new device's id, which ties the message to that device.
    EXPECT_EQ(model.activity().front().phoneId, device("b").id);
}

}  // namespace
}  // namespace tw

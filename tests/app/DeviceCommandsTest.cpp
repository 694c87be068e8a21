/*
 * Checks the commands a user gives for a device or folder pair against a real store and a test
 * device on loopback. The fixture replaces the user interface with hooks: a question is recorded
 * in `asked` and answered from `answer` or `typedName`, while opened links and activity entries
 * are collected in lists. Questions are answered inside the call, so their effect can be checked
 * at once. Renaming on a device runs in the background and reports through an activity entry,
 * which the tests wait for while running the GUI events.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QCoreApplication>

#include "link/PeerLink.h"
#include "model/DeviceCommands.h"
#include "platform/Crypto.h"
#include "support/DeviceTestServer.h"
#include "support/Loopback.h"
#include "support/TempDir.h"
#include "support/Waiting.h"

namespace tw {
namespace {

using namespace test;

// One question the commands asked.
struct Asked {
    // For a name question, `button` holds the name the dialog starts from.
    QString title, info, button;
};

// A store with a phone (a test device on loopback), a computer and a pair of
// each, the published state copied from it, and commands whose questions are
// answered by the test.
struct CommandsTest : ::testing::Test {
    // First member, so the folder is removed only after the store and the test device that use it
    // are gone.
    TempDir dir;
    Store store{StorePlace::given(dir / "data")};
    DeviceTestServer device{dir / "device"};
    SyncEngine engine{store};
    PublishedState state;
    // Read when a question is asked, so a test can change it between two commands.
    bool answer = true;
    std::vector<Asked> asked;
    // Without a value it stands for a dialog closed without renaming.
    std::optional<QString> typedName;
    std::vector<QUrl> opened;
    std::vector<SyncEvent> activity;
    // A pointer, so that the commands can be built after the hooks are filled in and ended before
    // anything else goes.
    std::unique_ptr<DeviceCommands> commands;

    Phone phone;
    // Its port has no listener, so work on this device ends with a failed connection.
    Phone computer{std::string(64, 'c'), "Studio",     "",   "Mac", Bytes(32, 7),
                   "127.0.0.1",          closedPort(), true, {}};
    // The device id and the local folder are filled in by the constructor, as neither is known
    // before the test device and the temporary folder exist.
    Pair phonePair{"P-PHONE", "", "/Docs", "Docs", 0, "", 0};
    Pair computerPair{"P-COMPUTER", computer.id, "/Users/ann/Work", "Work", 0, "", 0};

    CommandsTest() {
        PeerLink::ownPort = 52611;  // never contact whatever listens on the default port here
        // The test device has to know this computer's key beforehand, or it would not take the
        // connection for that of a linked computer.
        device.knowComputer(crypto::publicKey(store.computerKey()));
        const auto key = device.publicKey();
        // The id is the SHA-256 of the device's public key in hexadecimal: 32 bytes give 64
        // digits, the same length as the made-up id of the computer.
        phone = Phone{hex(crypto::sha256(key)),
                      "Test iPhone",
                      "",
                      "iPhone15,2",
                      Bytes(key.begin(), key.end()),
                      "127.0.0.1",
                      device.port(),
                      false,
                      {}};
        phonePair.phoneId = phone.id;
        phonePair.localPath = (dir / "local").string();
        computerPair.localPath = (dir / "work").string();
        // The phone is stored before the computer; tests that read state.phones[1] count on this
        // order.
        store.putPhone(phone);
        store.putPhone(computer);
        store.putPair(phonePair);
        store.putPair(computerPair);
        reload();

        DeviceCommands::Hooks hooks;
        // The return type is spelled out because the lambda would otherwise return a copy, and the
        // reference handed on by the hook would dangle.
        hooks.state = [this]() -> const PublishedState& { return state; };
        hooks.reload = [this] { reload(); };
        hooks.confirm = [this](const QString& title, const QString& info, const QString& button,
                               const std::function<void()>& onAction) {
            asked.push_back({title, info, button});
            // Runs the action before the hook returns, so a test can check its outcome on the next
            // line. A refusal simply never calls it.
            if (answer) onAction();
        };
        hooks.askName = [this](const QString& title, const QString& info, const QString& name,
                               const std::function<void(const QString&)>& onName) {
            asked.push_back({title, info, name});
            if (typedName) onName(*typedName);
        };
        hooks.openUrl = [this](const QUrl& url) { opened.push_back(url); };
        hooks.addActivity = [this](const SyncEvent& event) { activity.push_back(event); };
        commands = std::make_unique<DeviceCommands>(store, engine, hooks);
    }
    ~CommandsTest() override {
        // Ends the commands first, while the hooks they may still call point to living members;
        // only then is the port setting put back.
        commands.reset();
        PeerLink::ownPort = 0;
    }

    // Copies devices and pairs only. The pair states that tests put into `state` by hand survive a
    // reload.
    void reload() {
        state.phones = store.phones();
        state.pairs = store.pairs();
    }

    // Runs the GUI thread's events until the device work reported back.
    bool waitForActivity() {
        // The result is handed over on the GUI thread, so without running its events here the
        // entry would never appear.
        return eventually([&] {
            QCoreApplication::processEvents();
            return !activity.empty();
        });
    }

    // Reads the store and not the published copy, to show that a change was really saved.
    std::optional<Pair> storedPair(const std::string& id) const {
        for (const Pair& pair : store.pairs())
            if (pair.id == id) return pair;
        return std::nullopt;
    }
};

TEST_F(CommandsTest, UnlinkAsksThenRemovesTheDeviceAndItsPairs) {
    // The refused attempt comes first and must leave everything in place, which also shows that
    // nothing is removed before the answer.
    answer = false;
    commands->unlinkPhone(phone.id);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, "Unlink Test iPhone?");
    EXPECT_EQ(asked[0].info, "Its folder pairs stop syncing. Files stay on both.");
    EXPECT_EQ(asked[0].button, "Unlink");
    EXPECT_TRUE(store.findPhone(phone.id));
    EXPECT_TRUE(storedPair(phonePair.id));

    answer = true;
    commands->unlinkPhone(phone.id);
    EXPECT_FALSE(store.findPhone(phone.id));
    EXPECT_FALSE(storedPair(phonePair.id));
    // Only the pairs of the unlinked device go; the computer's pair stays.
    EXPECT_TRUE(storedPair(computerPair.id));
    EXPECT_EQ(state.phones.size(), 1u);  // reloaded
    EXPECT_EQ(state.pairs.size(), 1u);

    asked.clear();
    // An id that is not stored ends the command before any question is asked.
    commands->unlinkPhone("unknown");
    EXPECT_TRUE(asked.empty());
}

TEST_F(CommandsTest, AppliedNamesAreTrimmedAndTheDefaultTitleClearsThem) {
    // "Studio" is the name the computer reports itself, so "  Studio \n" trims down to the default
    // title and is stored as empty, just like blank input.
    const std::vector<std::pair<QString, std::string>> cases = {
        {"  Work Mac  ", "Work Mac"}, {"  Studio \n", ""}, {"Studio", ""}, {"", ""}, {"   ", ""},
    };
    for (const auto& [typed, custom] : cases) {
        // Each case starts from a set name, so that an empty result shows the name was cleared and
        // not merely never set.
        store.setPhoneCustom(computer.id, "Old");
        reload();
        commands->applyPhoneName(computer.id, typed);
        EXPECT_EQ(store.findPhone(computer.id)->custom, custom) << typed.toStdString();
        EXPECT_EQ(state.phones[1].custom, custom);
    }
}

TEST_F(CommandsTest, RenameDialogStartsFromTheTitleAndAppliesOnlyOnRename) {
    // A custom name takes precedence over the reported one, so the dialog has to start from "Desk"
    // and not from "Studio".
    store.setPhoneCustom(computer.id, "Desk");
    reload();
    typedName = std::nullopt;
    commands->renamePhone(computer.id);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, "Rename computer");
    EXPECT_EQ(asked[0].info, "Name for this computer:");
    EXPECT_EQ(asked[0].button, "Desk");
    EXPECT_EQ(store.findPhone(computer.id)->custom, "Desk");

    // The typed name goes through the same trimming as a directly applied one.
    typedName = " Pocket ";
    commands->renamePhone(phone.id);
    EXPECT_EQ(asked[1].title, "Rename iPhone");
    EXPECT_EQ(asked[1].info, "Name for this iPhone:");
    EXPECT_EQ(asked[1].button, "Test iPhone");
    EXPECT_EQ(store.findPhone(phone.id)->custom, "Pocket");
}

TEST_F(CommandsTest, OpenFolderTakesSharedPathsAsTheyAre) {
    // What follows "shared:" is used as the path itself, with no pair looked up. The other ids are
    // looked up, and the unknown one opens nothing, which leaves two links.
    commands->openFolder("shared:/srv/Photos");
    commands->openFolder(phonePair.id);
    commands->openFolder("unknown");
    ASSERT_EQ(opened.size(), 2u);
    // A slash is added at the end, so the link names a folder.
    EXPECT_EQ(opened[0], QUrl("file:///srv/Photos/"));
    EXPECT_EQ(opened[1], QUrl::fromLocalFile(QString::fromStdString(phonePair.localPath) + "/"));
}

TEST_F(CommandsTest, AllowDeletesAllowsExactlyTheHeldCount) {
    // The 3 is the number of deletions held back for this pair, the 0 below means that none are
    // waiting.
    state.pairStates[phonePair.id] = PairState{"Synced", std::nullopt, 3, {}};
    state.pairStates[computerPair.id] = PairState{"Synced", std::nullopt, 0, {}};

    answer = false;
    commands->allowDeletes(phonePair.id);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title,
              "3 files and folders were deleted on one side. Delete them on the other side too?");
    EXPECT_EQ(asked[0].info, "They go to the Trash on this Mac and to Recently Deleted on the iPhone.");
    EXPECT_EQ(asked[0].button, "Delete");
    EXPECT_EQ(storedPair(phonePair.id)->allowDeletes, 0);

    answer = true;
    commands->allowDeletes(phonePair.id);
    EXPECT_EQ(asked.size(), 2u);
    // The stored permission is the number named in the question, 3, and not a general yes, so
    // deletions found later are not covered by it.
    EXPECT_EQ(storedPair(phonePair.id)->allowDeletes, 3);

    commands->allowDeletes(computerPair.id);  // nothing held
    commands->allowDeletes("unknown");
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_EQ(storedPair(computerPair.id)->allowDeletes, 0);
}

TEST_F(CommandsTest, RemovePairAsksWithTheAbbreviatedFolder) {
    // Copied into a string, because the pointer from getenv may become invalid with the setenv
    // that follows.
    const std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    // With the temporary folder as home, the pair's folder `work` inside it is shown as ~/work.
    setenv("HOME", dir.path().c_str(), 1);
    answer = false;
    commands->removePair(computerPair.id);
    // Put back before the checks, since a failed ASSERT leaves the test at once.
    setenv("HOME", savedHome.c_str(), 1);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, "Stop syncing ~/work?");
    EXPECT_EQ(asked[0].info, "Files stay on both sides.");
    EXPECT_EQ(asked[0].button, "Stop Syncing");
    EXPECT_TRUE(storedPair(computerPair.id));

    // The count stays at 1: an unknown pair raises no question.
    commands->removePair("unknown");
    EXPECT_EQ(asked.size(), 1u);

    answer = true;
    commands->removePair(computerPair.id);
    EXPECT_FALSE(storedPair(computerPair.id));
    EXPECT_EQ(state.pairs.size(), 1u);
    EXPECT_TRUE(store.findPhone(computer.id));
}

// Bad names of the phone pair: `count` files on the device, `missing` of them absent there.
std::vector<BadName> badNames(const std::filesystem::path& deviceRoot, int count, int missing) {
    std::vector<BadName> names;
    for (int i = 0; i < count; ++i) {
        const std::string name = "bad" + std::to_string(i) + ":x";
        // With count 12 and missing 1, bad0:x is listed but never created, while bad1:x to bad11:x
        // exist. A move of the first one must therefore fail on the device.
        if (i >= missing) writeFile(deviceRoot / "Docs" / name, "x");
        names.push_back({"/Docs/" + name, "/Docs/bad" + std::to_string(i) + "_x", "colon"});
    }
    return names;
}

TEST_F(CommandsTest, RenameOnThePhoneSendsEveryMoveAndCountsTheDoneOnes) {
    state.pairStates[phonePair.id] = PairState{"Synced", std::nullopt, 0, badNames(dir / "device", 12, 1)};
    commands->renameOnPhone(phonePair.id);

    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title,
              "These names on the iPhone can't be used on this Mac. Rename them on the iPhone?");
    const QStringList lines = asked[0].info.split('\n');
    // Ten names are written out and an eleventh line counts the rest: 12 - 10 = 2.
    ASSERT_EQ(lines.size(), 11);
    EXPECT_EQ(lines[0], "/Docs/bad0:x  >  /Docs/bad0_x");
    EXPECT_EQ(lines[10], "... and 2 more");
    EXPECT_EQ(asked[0].button, "Rename");

    ASSERT_TRUE(waitForActivity());
    ASSERT_EQ(activity.size(), 1u);
    // The move of bad0:x fails because that file does not exist; the other eleven succeed. A
    // failed move does not stop those after it.
    EXPECT_EQ(activity[0].text, "Renamed on the iPhone: 11 of 12.");
    EXPECT_EQ(activity[0].phoneId, phone.id);
    EXPECT_EQ(activity[0].pairId, phonePair.id);
    EXPECT_EQ(activity[0].kind, EventKind::info);
    EXPECT_TRUE(std::filesystem::exists(dir / "device" / "Docs" / "bad11_x"));
    EXPECT_FALSE(std::filesystem::exists(dir / "device" / "Docs" / "bad11:x"));

    // The device keeps its own record on its side of the connection, so the test waits for the
    // finished session before reading it.
    ASSERT_TRUE(device.waitForSessions(1));
    const auto sessions = device.sessions();
    int moves = 0;
    // Adds 1 for each request that is a move. Twelve in the first session show that the failed one
    // was sent too and that one connection carried them all.
    for (const Json& request : sessions[0].requests) moves += jsonString(request, "op", "") == "move";
    EXPECT_EQ(moves, 12);
}

TEST_F(CommandsTest, ARefusedRenameTouchesNothing) {
    state.pairStates[phonePair.id] = PairState{"Synced", std::nullopt, 0, badNames(dir / "device", 2, 0)};
    answer = false;
    commands->renameOnPhone(phonePair.id);
    // The computer's pair has no entry in pairStates, so no bad names are known and the question
    // count stays at 1.
    commands->renameOnPhone(computerPair.id);  // no state: not asked
    // Without this wait, work started by mistake could still be under way when the checks below
    // find nothing.
    commands.reset();                          // waits for any device work
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_TRUE(device.sessions().empty());
    EXPECT_TRUE(activity.empty());
    EXPECT_TRUE(std::filesystem::exists(dir / "device" / "Docs" / "bad0:x"));
}

TEST_F(CommandsTest, AReplyThatIsNoObjectEndsTheRenaming) {
    state.pairStates[phonePair.id] = PairState{"Synced", std::nullopt, 0, badNames(dir / "device", 3, 0)};
    // Makes the device answer with something other than a JSON object partway through. The one
    // rename done before that is counted, and the names left over are given up.
    device.setFault(DeviceTestServer::Fault::notObject, 1);
    commands->renameOnPhone(phonePair.id);
    EXPECT_EQ(asked.size(), 1u);
    ASSERT_TRUE(waitForActivity());
    EXPECT_EQ(activity[0].text, "Renamed on the iPhone: 1 of 3.");
}

TEST_F(CommandsTest, AnUnreachableDeviceIsNamedInTheResult) {
    // Both pairs get one bad name, so the two commands differ only in how the device fails to
    // respond.
    state.pairStates[computerPair.id] = PairState{"", std::nullopt, 0, {{"/Users/ann/Work/a:b", "/x", ""}}};
    state.pairStates[phonePair.id] = PairState{"", std::nullopt, 0, {{"/Docs/a:b", "/Docs/a_b", ""}}};
    // Concerns only the test device, which stands for the phone. The computer fails earlier, as
    // nothing listens on its port.
    device.setRefusal(static_cast<std::uint8_t>(LinkStatus::unknown));

    commands->renameOnPhone(computerPair.id);
    // A computer is called by its title, whereas the phone's questions say "the iPhone".
    EXPECT_EQ(asked[0].title, "These names on Studio can't be used on this Mac. Rename them on Studio?");
    ASSERT_TRUE(waitForActivity());
    EXPECT_EQ(activity[0].text, "Studio was not found on the network.");

    // Emptied so that the next wait ends with the new entry and not with the one already there.
    activity.clear();
    commands->renameOnPhone(phonePair.id);
    ASSERT_TRUE(waitForActivity());
    // The phone was reached but turned the link down, and the message has to tell this apart from
    // a device that was not found.
    EXPECT_EQ(activity[0].text, "Test iPhone did not accept the connection.");
}

}  // namespace
}  // namespace tw

/*
 * Tests the store from outside: what it writes to settings.json, how it reads odd or broken
 * contents, when it saves and calls its listener, and which folder and key account it uses.
 * Changes go in through one store, and a second store opened over the same temporary folder then
 * shows what reached the disk. Contents a store would not write itself are put in the file by hand
 * and then loaded. The last tests replace environment variables or the working directory, which
 * belong to the whole process, and put them back.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include <unistd.h>

#include "platform/Base64.h"
#include "platform/Crypto.h"
#include "platform/Unicode.h"
#include "storage/Store.h"
#include "storage/Writes.h"
#include "support/TempDir.h"

namespace tw {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;
using test::Writes;
using namespace std::chrono_literals;

// The key is keyByte repeated 32 times, the one length the loader accepts, so two devices can be
// given different keys by a single number.
Phone phone(std::string id, std::uint8_t keyByte = 1) {
    return Phone{std::move(id), "iPhone", "", "iPhone15,2", Bytes(32, keyByte), "192.168.1.20",
                 52611,         false,    {}};
}

Phone computer(std::string id) {
    return Phone{std::move(id), "Studio",     "",
                 "Mac",         Bytes(32, 9), "192.168.1.30",
                 52612,         true,         {{"/home/u/Music", "/Users/v/Music", 3}}};
}

// The final 0 is allowDeletes, which is not saved; a pair built here therefore equals the same
// pair after a reload.
Pair pair(std::string id, std::string phoneId, std::string local = "/home/u/Docs") {
    return Pair{std::move(id), std::move(phoneId), "Documents", "Documents", 12, std::move(local), 0};
}

// A store over a fresh data folder, and a second one over the same folder as after a restart.
struct StoreTest : ::testing::Test {
    // Must stay the first member: folder and settings are initialised from it in order of
    // declaration.
    TempDir dir;
    std::filesystem::path folder = dir / "data";
    std::filesystem::path settings = folder / "settings.json";

    // Tests also call this while an earlier store is still alive. The new one loads from the file,
    // so it sees only what has been saved.
    std::unique_ptr<Store> open() {
        auto store = std::make_unique<Store>(StorePlace::given(folder));
        store->load();
        return store;
    }
};

TEST_F(StoreTest, EmptyFolderHasNothingUntilTheFirstSave) {
    auto store = open();
    // Opening creates the state folder but no settings file; that one appears with the first save.
    EXPECT_TRUE(std::filesystem::is_directory(folder / "state"));
    EXPECT_TRUE(store->phones().empty());
    EXPECT_TRUE(store->pairs().empty());
    EXPECT_FALSE(std::filesystem::exists(settings));
    EXPECT_EQ(store->folder(), folder);
}

TEST_F(StoreTest, EverythingSurvivesARestart) {
    {
        auto store = open();
        store->putPhone(phone(std::string(64, 'a')));
        store->putPhone(computer(std::string(64, 'b')));
        store->putPhone(phone(std::string(64, 'c'), 3));
        store->putPair(pair("P-1", std::string(64, 'a')));
        store->putPair(pair("P-2", std::string(64, 'b'), "/home/u/Music"));
        // P-3 belongs to the device removed below and goes with it, so only P-1 and P-2 are
        // expected after the restart.
        store->putPair(pair("P-3", std::string(64, 'c')));
        store->setPhoneCustom(std::string(64, 'a'), "Anna's phone");
        store->setPhoneAddress(std::string(64, 'a'), "10.0.0.5", 52620);
        store->setPhonePath("P-1", "Documents/Moved");
        store->setShared(std::string(64, 'b'), {{"/home/u/Pics", "/Users/v/Pics", 8}});
        store->setAllowDeletes("P-1", 5);
        store->removePhone(std::string(64, 'c'));
    }
    // The first store was destroyed at the end of the block above, so everything compared from
    // here on was read from the file.
    auto store = open();
    Phone a = phone(std::string(64, 'a'));
    a.custom = "Anna's phone";
    a.host = "10.0.0.5";
    a.port = 52620;
    Phone b = computer(std::string(64, 'b'));
    b.shared = {{"/home/u/Pics", "/Users/v/Pics", 8}};
    Pair p1 = pair("P-1", std::string(64, 'a'));
    p1.phonePath = "Documents/Moved";  // allowDeletes lives in memory only: 0 again
    EXPECT_EQ(store->phones(), (std::vector<Phone>{a, b}));
    EXPECT_EQ(store->pairs(), (std::vector<Pair>{p1, pair("P-2", std::string(64, 'b'), "/home/u/Music")}));
    EXPECT_EQ(readFile(settings).find("allowDeletes"), std::string::npos);
    EXPECT_EQ(store->findPhone(std::string(64, 'b')), b);
    EXPECT_FALSE(store->findPhone(std::string(64, 'c')));
    EXPECT_TRUE(store->isComputer(std::string(64, 'b')));
    EXPECT_FALSE(store->isComputer(std::string(64, 'a'))) << "a phone";
    EXPECT_FALSE(store->isComputer(std::string(64, 'c'))) << "none stored";
    EXPECT_EQ(store->sharedOf(std::string(64, 'b')), b.shared);
    // A stored device without shared folders gives an empty list, an unknown id gives no value at
    // all; callers can tell the two apart.
    EXPECT_EQ(store->sharedOf(std::string(64, 'a')), std::vector<SharedFolder>());
    EXPECT_FALSE(store->sharedOf(std::string(64, 'c')));
}

// Compares the whole file as text, so a new field, a changed key order or added white space breaks
// this test on purpose.
TEST_F(StoreTest, FileIsCompactWithSortedKeys) {
    auto store = open();
    Phone pc = computer("bb");
    // Three bytes of 0xfb encode as +/v7, so this key contains both the plus and the slash, and
    // the slash must be written without a backslash.
    pc.key = Bytes(32, 0xfb);
    store->putPhone(pc);
    store->putPhone(phone("aa"));
    store->putPair(pair("P-1", "aa"));
    store->setAllowDeletes("P-1", 3);
    // Setting the allowance does not save by itself, so another save is needed before the file can
    // show that it was left out.
    store->putPhone(phone("aa"));  // any save after it: still no trace of the allowance
    std::string key = base64Encode(pc.key);
    std::string phoneKey = base64Encode(Bytes(32, 1));
    // 32 bytes make ten full groups of three and a rest of two: eleven groups of four characters,
    // padding included.
    EXPECT_EQ(key.size(), 44u);
    // Keys are sorted inside each object, but the lists keep the order of insertion: bb stays
    // before aa. Only the computer has the keys kind and shared; a phone is written without them.
    EXPECT_EQ(
        readFile(settings),
        R"({"computerName":"","pairs":[{"id":"P-1","local":"/home/u/Docs","phone":"aa","phoneFolder":12,)"
        R"("phonePath":"Documents","phoneTitle":"Documents"}],"phones":[{"custom":"","host":"192.168.1.30",)"
        R"("id":"bb","key":")" +
            key +
            R"(","kind":"pc","model":"Mac","name":"Studio","port":52612,"shared":[{"id":3,)"
            R"("path":"/home/u/Music","peer":"/Users/v/Music"}]},{"custom":"","host":"192.168.1.20",)"
            R"("id":"aa","key":")" +
            phoneKey + R"(","model":"iPhone15,2","name":"iPhone","port":52611}]})");
}

TEST_F(StoreTest, ReadingIsLenientAndDropsOnlyBadEntries) {
    std::string key = base64Encode(Bytes(32, 5));
    // One byte too short and one too long, to show that the key length must be exactly 32.
    std::string key31 = base64Encode(Bytes(31, 5));
    std::string key33 = base64Encode(Bytes(33, 5));
    writeFile(
        settings,
        R"({"computerName":"Desk","extra":1,"phones":[)"
        // 0: port with a fraction is cut; the unknown key is ignored
        R"({"id":"p0","name":"A","key":")" +
            key +
            R"(","port":52611.9,"other":true},)"
            // dropped: keys of 31 and 33 bytes, an empty id, a key that is not base64
            R"({"id":"x1","key":")" +
            key31 + R"("},{"id":"x2","key":")" + key33 +
            R"("},)"
            R"({"id":"","key":")" +
            key +
            R"("},{"id":"x3","key":"not base64!"},{"id":"x4"},)"
            // skipped alone: an element that is not an object
            R"("stray",)"
            // 1: "PC" in capitals is a phone; port given as true reads 0
            R"({"id":"p1","key":")" +
            key +
            R"(","kind":"PC","port":true,"name":7},)"
            // 2: port as a string of digits reads 0; a computer whose "shared" has a stray element
            R"({"id":"p2","key":")" +
            key +
            R"(","kind":"pc","port":"52611","shared":[1,)"
            R"({"path":"/a","peer":"/b","id":4.5}]},)"
            // 3: a port beyond any port range reads 0; "shared" that is not a list is empty
            R"({"id":"p3","key":")" +
            key +
            R"(","kind":"pc","port":1e30,"shared":{"path":"/a"}})"
            R"(],"pairs":[)"
            R"({"id":"q0","phone":"nobody","local":"/l","phoneFolder":true},)"  // device not stored: loads
            R"({"id":"q1","local":""},{"local":"/l"},{"id":"","local":"/l"},[],)"
            R"({"id":"q2","phone":"p0","local":"/m","phoneFolder":-7.9,"phonePath":"D","phoneTitle":"T"}]})");
    auto store = open();
    EXPECT_EQ(store->computerName(), "Desk");
    auto phones = store->phones();
    ASSERT_EQ(phones.size(), 4u);
    // Fields absent from the file, here custom, model and host, read as empty text, and 52611.9 is
    // cut to 52611.
    EXPECT_EQ(phones[0], (Phone{"p0", "A", "", "", Bytes(32, 5), "", 52611, false, {}}));
    // The number 7 given as a name is not turned into text; it reads as empty and the device is
    // still kept.
    EXPECT_EQ(phones[1], (Phone{"p1", "", "", "", Bytes(32, 5), "", 0, false, {}}));
    // The stray 1 in the shared list is dropped alone, and the id 4.5 beside it is cut to 4.
    EXPECT_EQ(phones[2], (Phone{"p2", "", "", "", Bytes(32, 5), "", 0, true, {{"/a", "/b", 4}}}));
    EXPECT_EQ(phones[3], (Phone{"p3", "", "", "", Bytes(32, 5), "", 0, true, {}}));
    // Numbers are cut towards zero, so -7.9 becomes -7 and not -8, and true reads as 0. A pair
    // needs both an id and a local folder; q1 and the entries after it fail that and are dropped.
    EXPECT_EQ(store->pairs(),
              (std::vector<Pair>{{"q0", "nobody", "", "", 0, "/l", 0}, {"q2", "p0", "D", "T", -7, "/m", 0}}));
}

// The loader keeps entries with equal ids, so the other calls must cope with them: finding and
// setting stop at the first match, while removing takes every match.
TEST_F(StoreTest, DuplicateIdsActOnTheFirstAndRemoveAll) {
    std::string key = base64Encode(Bytes(32, 5));
    writeFile(settings,
              R"({"phones":[{"id":"d","name":"one","key":")" + key +
                  R"("},)"
                  R"({"id":"d","name":"two","key":")" +
                  key +
                  R"("}],)"
                  R"("pairs":[{"id":"q","phone":"d","local":"/a"},{"id":"q","phone":"d","local":"/b"}]})");
    auto store = open();
    EXPECT_EQ(store->findPhone("d")->name, "one");
    store->setPhoneCustom("d", "Mine");
    EXPECT_EQ(store->phones()[0].custom, "Mine");
    EXPECT_EQ(store->phones()[1].custom, "");
    store->setPhonePath("q", "New");
    EXPECT_EQ(store->pairs()[0].phonePath, "New");
    EXPECT_EQ(store->pairs()[1].phonePath, "");
    store->removePair("q");
    EXPECT_TRUE(store->pairs().empty());
    store->removePhone("d");
    EXPECT_TRUE(store->phones().empty());
}

TEST_F(StoreTest, PutPhoneKeepsTheUsersNameAndReportedFolders) {
    auto store = open();
    Phone pc = computer("c");
    pc.custom = "Studio Mac";
    store->putPhone(pc);

    Phone relinked = computer("c");  // as a fresh link learns it: no custom name, no folders
    relinked.shared.clear();
    relinked.host = "10.0.0.9";
    store->putPhone(relinked);
    // The new host is taken, but the empty name and empty folder list do not wipe the stored ones.
    // A put therefore cannot clear these fields; setShared with an empty list can.
    Phone expected = pc;
    expected.host = "10.0.0.9";
    EXPECT_EQ(store->findPhone("c"), expected);

    // Values that are not empty do replace the stored ones, so the rule protects only against
    // missing information.
    relinked.custom = "Renamed";
    relinked.shared = {{"/x", "/y", 1}};
    store->putPhone(relinked);
    EXPECT_EQ(store->findPhone("c"), relinked);
    // Reads through a second store, to show that the merged record was saved and not just kept in
    // memory.
    EXPECT_EQ(open()->findPhone("c"), relinked);
}

TEST_F(StoreTest, SavesAndTellsTheListenerOnlyWhatChanges) {
    auto store = open();
    store->putPhone(computer("c"));
    store->putPair(pair("P", "c"));
    // Created after the two puts above, so their saves are not counted. The folder must already
    // exist, or there would be nothing to watch.
    Writes writes(folder, "settings.json");
    int told = 0;
    store->setListener([&] { ++told; });
    // The order of the cases matters, as each starts from the state the previous one left: the
    // decomposed name counts as unchanged only because the composed one was set just before. The
    // setters skip equal values and unknown ids, whereas putPair, removePair and removePhone save
    // and tell even when nothing differs.
    struct Case {
        const char* what;
        std::function<void()> change;
        int saves;
        int tells;
    } cases[] = {
        {"same custom name", [&] { store->setPhoneCustom("c", ""); }, 0, 0},
        {"new custom name", [&] { store->setPhoneCustom("c", "Caf\xC3\xA9"); }, 1, 1},
        {"same name, decomposed", [&] { store->setPhoneCustom("c", "Cafe\xCC\x81"); }, 0, 0},
        {"same address", [&] { store->setPhoneAddress("c", "192.168.1.30", 52612); }, 0, 0},
        // A connection that found the device elsewhere.
        {"new port only", [&] { store->setPhoneAddress("c", "192.168.1.30", 52613); }, 1, 1},
        {"equal shared list",
         [&] {
             store->setShared("c", {{"/home/u/Music", "/Users/v/Music", 3}});
         },
         0, 0},
        {"shared list emptied", [&] { store->setShared("c", {}); }, 1, 1},
        {"same device path", [&] { store->setPhonePath("P", "Documents"); }, 0, 0},
        // The engine following a folder moved on the device.
        {"new device path", [&] { store->setPhonePath("P", "Docs"); }, 1, 1},
        {"unknown device", [&] { store->setPhoneCustom("nobody", "x"); }, 0, 0},
        {"unknown pair", [&] { store->setPhonePath("nothing", "x"); }, 0, 0},
        {"allowed deletions: shown, not saved", [&] { store->setAllowDeletes("P", 4); }, 0, 1},
        {"the same allowed deletions", [&] { store->setAllowDeletes("P", 4); }, 0, 0},
        {"putting an unchanged pair", [&] { store->putPair(store->pairs()[0]); }, 1, 1},
        {"removing an unknown pair", [&] { store->removePair("nothing"); }, 1, 1},
        {"removing an unknown device", [&] { store->removePhone("nobody"); }, 1, 1},
        {"loading", [&] { store->load(); }, 0, 1},
    };
    for (const auto& c : cases) {
        const int before = told;
        c.change();
        // Reading the count also uses up the pending events, so each case is measured from zero,
        // while told keeps growing and needs the difference.
        EXPECT_EQ(writes.count(), c.saves) << c.what;
        EXPECT_EQ(told - before, c.tells) << c.what;
    }
    // The allowance of 4 set above was lost in the last case, when loading replaced the pairs with
    // those in the file.
    EXPECT_EQ(store->pairs()[0].allowDeletes, 0) << "not kept in the file";
    EXPECT_EQ(open()->findPhone("c")->custom, "Caf\xC3\xA9");

    store->setListener({});
    store->putPhone(phone("p"));
    // Nine is the sum of the tells column: seven changes that were saved, the allowance, and the
    // load. The put just above must not make it ten.
    EXPECT_EQ(told, 9) << "no call once the listener is gone";
}

TEST_F(StoreTest, TheListenerRunsWithTheStoreUnlocked) {
    auto store = open();
    // Starts as timeout, so the test also fails if the listener is never called.
    std::future_status reader = std::future_status::timeout;
    std::size_t seen = 0;
    store->setListener([&] {
        // Another thread, as the window's, reads while the listener runs.
        auto phones = std::async(std::launch::async, [&] { return store->phones().size(); });
        // If the store held its lock during the call, the other thread would wait inside phones()
        // and this would run into the five seconds.
        reader = phones.wait_for(5s);
        // Calling get() before the result is ready would block without a limit, hence the check.
        if (reader == std::future_status::ready) seen = phones.get();
    });
    store->putPhone(phone("p"));
    EXPECT_EQ(reader, std::future_status::ready);
    EXPECT_EQ(seen, 1u) << "the change is in place when the listener hears of it";
    // The listener refers to local variables that are destroyed before the store, so it is taken
    // out first.
    store->setListener({});
}

TEST_F(StoreTest, RemovingADeviceRemovesItsPairsAndTheirBases) {
    auto store = open();
    store->putPhone(phone("a"));
    store->putPhone(phone("b"));
    store->putPair(pair("P-1", "a"));
    store->putPair(pair("P-2", "b"));
    store->putPair(pair("P-3", "a"));
    // Even an empty base creates state/<id>.json, which gives the removal below a file to delete
    // for each pair.
    for (const char* id : {"P-1", "P-2", "P-3"}) store->saveBase(id, {});
    Writes writes(folder, "settings.json");
    store->removePhone("a");
    // Device a has the pairs P-1 and P-3, which makes two saves, and the final one makes three.
    EXPECT_EQ(writes.count(), 3);  // once per removed pair, once more at the end
    EXPECT_FALSE(std::filesystem::exists(folder / "state/P-1.json"));
    EXPECT_FALSE(std::filesystem::exists(folder / "state/P-3.json"));
    EXPECT_TRUE(std::filesystem::exists(folder / "state/P-2.json"));
    auto reopened = open();
    EXPECT_EQ(reopened->phones(), (std::vector<Phone>{phone("b")}));
    EXPECT_EQ(reopened->pairs(), (std::vector<Pair>{pair("P-2", "b")}));
}

TEST_F(StoreTest, UnreadableSettingsAreKeptAsideBeforeTheNextSave) {
    struct Case {
        const char* what;
        std::string contents;
    } cases[] = {
        {"not JSON", R"({"computerName":"Desk","phones":[)"},
        {"an array at the top", R"([{"computerName":"Desk"}])"},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        // A copy left by the previous case would push the next one to another file name, so each
        // case starts with no folder.
        std::filesystem::remove_all(folder);
        auto store = open();
        writeFile(settings, R"({"computerName":"Desk"})");
        // Loading a good file first puts Desk in memory. The name expected further down comes from
        // here, since none of the broken contents can supply it.
        store->load();
        writeFile(settings, c.contents);
        store->load();
        EXPECT_TRUE(store->phones().empty()) << c.what;
        EXPECT_EQ(store->computerName(), "Desk") << c.what;
        EXPECT_EQ(readFile(settings), c.contents) << c.what;  // loading alone leaves it as it is
        store->putPhone(phone("b"));
        // The copy holds the broken text byte for byte, and it is the save, not the load, that
        // puts it there.
        EXPECT_EQ(readFile(folder / "settings.json.unreadable"), c.contents) << c.what;
        EXPECT_EQ(open()->phones(), (std::vector<Phone>{phone("b")})) << c.what;
    }
}

TEST_F(StoreTest, ASecondUnreadableSettingsFileDoesNotReplaceTheFirst) {
    writeFile(settings, "first broken");
    auto store = open();
    // open() has already loaded this file once. Loading it again before a save must not use up a
    // second name, or the next broken file would not land in .2.
    store->load();
    store->putPhone(phone("a"));
    writeFile(settings, "second broken");
    store->load();
    store->putPhone(phone("b"));
    EXPECT_EQ(readFile(folder / "settings.json.unreadable"), "first broken");
    EXPECT_EQ(readFile(folder / "settings.json.unreadable.2"), "second broken");
}

TEST_F(StoreTest, WritesCutShortByAKilledProcessAreClearedAtStart) {
    std::filesystem::create_directories(folder / "state");
    // The pattern that is cleared: a leading dot, a name ending in .json, another dot, and exactly
    // six letters or digits.
    const std::vector<std::filesystem::path> leftovers = {folder / ".settings.json.Ab12Cd",
                                                          folder / ".network.json.x9YYzz",
                                                          folder / "state" / ".p1.json.QwErTy"};
    // Each of these misses the pattern somewhere: no leading dot, no ending after .json, seven
    // letters in partial, or a hyphen among the six characters.
    const std::vector<std::filesystem::path> kept = {
        folder / "state" / "p1.json", folder / ".lock", folder / ".settings.json.partial",
        folder / "settings.json.unreadable", folder / "state" / ".p1.json.Qw-rTy"};
    for (const auto& path : leftovers) writeFile(path, "half a write");
    for (const auto& path : kept) writeFile(path, "{}");
    std::filesystem::create_directories(folder / ".p2.json.ABCDEF");  // a folder is no write of ours
    writeFile(folder / "elsewhere", "target");
    // The name fits the pattern, but a link is left alone just as a folder is; only regular files
    // are removed.
    std::filesystem::create_symlink(folder / "elsewhere", folder / ".p3.json.ABCDEF");

    // The returned store is dropped at once, as opening it is what does the clearing.
    open();
    for (const auto& path : leftovers) EXPECT_FALSE(std::filesystem::exists(path)) << path;
    for (const auto& path : kept) EXPECT_TRUE(std::filesystem::exists(path)) << path;
    EXPECT_TRUE(std::filesystem::is_directory(folder / ".p2.json.ABCDEF"));
    EXPECT_TRUE(std::filesystem::is_symlink(folder / ".p3.json.ABCDEF"));
}

TEST_F(StoreTest, ComputerNameComesFromTheHostUntilStored) {
    auto store = open();
    char host[256] = {};
    // One byte less than the buffer is offered, so the text still ends in a zero if a long host
    // name is cut.
    gethostname(host, sizeof host - 1);
    std::string expected = host[0] ? host : "Mac";
    EXPECT_EQ(store->computerName(), expected);
    EXPECT_FALSE(std::filesystem::exists(settings));  // asking does not save
    store->putPhone(phone("a"));
    // Asking for the name also keeps it in memory, so this save writes it. Without the question
    // the file gets an empty name, as FileIsCompactWithSortedKeys expects.
    EXPECT_NE(readFile(settings).find(R"({"computerName":")" + expected + R"(")"), std::string::npos);

    writeFile(settings, R"({"computerName":"Kitchen desk"})");
    store->load();
    EXPECT_EQ(store->computerName(), "Kitchen desk");
}

TEST_F(StoreTest, EachStoreRemembersNetworkSharesInItsOwnFolder) {
    // A root remembered on a share that is not mounted now counts as unavailable.
    writeFile(folder / "network.json", R"({"/r":"/nowhere-mounted"})");
    auto store = open();
    EXPECT_TRUE(store->networkVolume().unavailable("/r"));
    Store other(StorePlace::given(dir / "other"));
    EXPECT_FALSE(other.networkVolume().unavailable("/r"));
    // Asked again after the second store was created, to show that the newer one did not replace
    // what the first remembers.
    EXPECT_TRUE(store->networkVolume().unavailable("/r"));
}

// Each thread uses ids of its own, such as 2-17, so no put replaces another and the total must be
// 4 times 20.
TEST_F(StoreTest, ConcurrentChangesAllLand) {
    auto store = open();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                std::string id = std::to_string(t) + "-" + std::to_string(i);
                store->putPhone(phone(id));
                store->putPair(pair("P" + id, id));
                // The result is not needed; the call mixes reads in between the writes of the
                // other threads.
                store->phones();
            }
        });
    for (auto& thread : threads) thread.join();
    // Counting from the file also catches a save that wrote an older list over a newer one, which
    // the lists in memory would not show.
    auto reopened = open();
    EXPECT_EQ(reopened->phones().size(), 80u);
    EXPECT_EQ(reopened->pairs().size(), 80u);
}

// The environment of one test, restored afterwards.
struct ScopedEnv {
    std::string name;
    // No value means the variable was not set before. The destructor then removes it, which is not
    // the same as leaving it empty.
    std::optional<std::string> old;
    ScopedEnv(std::string n, const std::string& value) : name(std::move(n)) {
        // The value is copied, because the setenv call that follows may make the pointer from
        // getenv invalid.
        if (const char* v = std::getenv(name.c_str())) old = v;
        setenv(name.c_str(), value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old)
            setenv(name.c_str(), old->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
};

// Works out the expected account independently of the store: 13 characters of prefix and the first
// 16 hex digits of the SHA-256 of the lowercased path.
std::string accountOf(const std::string& path) {
    return "computer-key-" + hex(crypto::sha256(bytesOf(unicode::lowercased(path)))).substr(0, 16);
}

TEST(StoreFolder, TheUsersDataFolderAndAccount) {
    TempDir dir;
    ScopedEnv data("XDG_DATA_HOME", dir.path().string());
    Store store(StorePlace::userData());
    EXPECT_EQ(store.folder(), dir / "Twinshelf");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "Twinshelf/state"));
    // The user's own data folder has the plain account name, without the hash that a given folder
    // adds.
    EXPECT_EQ(store.keyAccount(), "computer-key");
    // An empty or relative XDG_DATA_HOME is ignored in favour of .local/share under HOME. The
    // inner guards end with each round and bring back the outer value.
    for (const char* unusable : {"", "relative/share"}) {
        ScopedEnv noData("XDG_DATA_HOME", unusable);
        ScopedEnv home("HOME", dir.path().string());
        EXPECT_EQ(StorePlace::userData().folder, dir / ".local/share/Twinshelf") << unusable;
    }
}

TEST(StoreFolder, AGivenFolderAndItsOwnAccount) {
    TempDir dir;
    ScopedEnv home("HOME", (dir / "home").string());
    // The relative case needs a known working directory, so the present one is kept here and
    // restored before the temporary folder is deleted.
    std::filesystem::path working = std::filesystem::current_path();
    std::filesystem::create_directories(dir / "work");
    std::filesystem::current_path(dir / "work");
    std::string base = dir.path().string();
    struct Case {
        const char* what;
        std::string given;
        std::string folder;
    } cases[] = {
        {"absolute", base + "/Data One", base + "/Data One"},
        {"trailing slash", base + "/Data One/", base + "/Data One"},
        {"tilde", "~/Twin Data", base + "/home/Twin Data"},
        {"relative", "rel/data", base + "/work/rel/data"},
    };
    for (const auto& c : cases) {
        Store store(StorePlace::given(c.given));
        EXPECT_EQ(store.folder(), c.folder) << c.what;
        EXPECT_TRUE(std::filesystem::is_directory(c.folder + "/state")) << c.what;
        // The hash is taken from the resolved folder and not from the text given, so the path with
        // a trailing slash has the same account as the one without.
        EXPECT_EQ(store.keyAccount(), accountOf(c.folder)) << c.what;
        EXPECT_EQ(store.keyAccount().size(), 29u);
        // Position 13 is the first character after the prefix; from there on only lowercase hex
        // digits may follow.
        EXPECT_EQ(store.keyAccount().find_first_not_of("0123456789abcdef", 13), std::string::npos);
    }
    std::filesystem::current_path(working);
    // One folder written in two cases is one identity; two folders are two.
    EXPECT_EQ(Store(StorePlace::given(dir / "CASE")).keyAccount(),
              Store(StorePlace::given(dir / "case")).keyAccount());
    EXPECT_NE(Store(StorePlace::given(dir / "one")).keyAccount(),
              Store(StorePlace::given(dir / "two")).keyAccount());
}

}  // namespace
}  // namespace tw

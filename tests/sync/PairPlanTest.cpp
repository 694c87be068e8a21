/*
 * Runs tables of small sync situations through makePlan and compares the resulting plan as text.
 * Each row gives the items on the device, the items here, the base from the last sync and the
 * expected actions; check turns the vectors into keyed listings, calls makePlan and compares
 * actions, warnings, held count and copy flags. Rarer inputs and outcomes sit in Extra, whose
 * defaults describe a plan without warnings or limits. The last test calls the base helpers
 * directly, without a plan.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/PathRules.h"
#include "sync/PairPlan.h"

namespace tw {
namespace {

constexpr std::int64_t MiB = 1'048'576;

Item file(const std::string& path, std::int64_t size, std::int64_t time) {
    return Item{.path = path, .size = size, .time = time};
}

// Size and time keep the defaults of Item, so a base entry that synced makes from the same folder
// agrees with it.
Item folder(const std::string& path) {
    return Item{.path = path, .dir = true};
}

// Works on a copy, so the item a row passes in can also serve as its unchanged counterpart.
Item busy(Item item) {
    item.busy = true;
    return item;
}

// A base entry for an item that was the same on both sides at the last sync.
BaseEntry synced(const Item& item) {
    // Size and time go in twice, once for each side, because each side is later compared with its
    // own half of the entry. A row that needs the halves to differ writes the BaseEntry out.
    return BaseEntry{item.dir, item.path, item.path, item.size, item.time, item.size, item.time, 1, 1};
}

using Items = std::vector<Item>;

// Makes only the files f0 to f(count-1), not the folder they lie in. Rows that want the folder
// counted add it: files("d", 10) is 10 entries, with folder("d") in front it is 11.
Items files(const std::string& folderPath, int count) {
    Items out;
    for (int i = 0; i < count; ++i) out.push_back(file(folderPath + "/f" + std::to_string(i), 10, 1000));
    return out;
}

// The left side is taken by value, so shared lists such as a test's tree stay as they are from row
// to row.
Items operator+(Items a, const Items& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<BaseEntry> syncedAll(const Items& items) {
    std::vector<BaseEntry> out;
    for (const Item& item : items) out.push_back(synced(item));
    return out;
}

// There is no default case, so a compiler can warn when a new kind lacks a name here. A value that
// matches no case gives "?", which then fails the text comparison.
const char* kindName(PairPlan::Kind kind) {
    switch (kind) {
        case PairPlan::Kind::mkdirPhone:
            return "mkdirPhone";
        case PairPlan::Kind::mkdirLocal:
            return "mkdirLocal";
        case PairPlan::Kind::upload:
            return "upload";
        case PairPlan::Kind::download:
            return "download";
        case PairPlan::Kind::conflict:
            return "conflict";
        case PairPlan::Kind::deletePhone:
            return "deletePhone";
        case PairPlan::Kind::deleteLocal:
            return "deleteLocal";
        case PairPlan::Kind::forget:
            return "forget";
        case PairPlan::Kind::record:
            return "record";
    }
    return "?";
}

// "download a; deletePhone d x11": the actions in order, deletions with their counts.
std::string describe(const PairPlan& plan) {
    std::string out;
    for (const auto& action : plan.actions) {
        if (!out.empty()) out += "; ";
        out += kindName(action.kind);
        out += " " + action.key;
        // A count of 0 is left out, so copies and new folders show only their key, while deleting
        // a single file reads "x1".
        if (action.count != 0) out += " x" + std::to_string(action.count);
    }
    return out;
}

// Inputs beyond the three sides, and what the plan decides besides its actions.
struct Extra {
    std::vector<std::string> warnings = {};
    // How many deletions the user has confirmed. The hold is lifted only if this covers the whole
    // count: 11 is enough for 11 deletions, 10 is not.
    int allowDeletes = 0;
    // -1 means that the free space is unknown and turns the check off. 0 is a real amount, with
    // which a copy would not fit.
    std::int64_t phoneFree = -1;
    std::int64_t localFree = -1;
    std::vector<std::string> unreadable = {};
    std::vector<BadName> badNames = {};
    // The number of entries, not of actions, whose deletion waits for the user: one held folder
    // with 10 files gives 11.
    std::int64_t held = 0;
    bool canUpload = true;
    bool canDownload = true;
};

// One row of a table. The extras come last and have a default, so a plain row can end after its
// expected actions.
struct Case {
    const char* why;
    Items phone;
    Items local;
    std::vector<BaseEntry> base;
    std::string actions;
    Extra x = {};
};

// Keys are normalized while each item keeps its own spelling, which lets a decomposed "Café" from
// the device meet the composed one here. If two items have the same key, the later one replaces
// the earlier.
Listing listingOf(const Items& items) {
    Listing out;
    for (const Item& item : items) out.insert_or_assign(normalKey(item.path), item);
    return out;
}

void check(const Case& c) {
    // Adds the row's description to each failure below, as the expectations themselves do not tell
    // which row they belong to.
    SCOPED_TRACE(c.why);
    const Listing phone = listingOf(c.phone);
    const Listing local = listingOf(c.local);
    Base base;
    // The device's path supplies the key; in these tables both paths of an entry lead to the same
    // one.
    for (const BaseEntry& entry : c.base) base.insert_or_assign(normalKey(entry.phonePath), entry);
    const PairPlan plan = makePlan({.phone = phone,
                                    .local = local,
                                    .base = base,
                                    .allowDeletes = c.x.allowDeletes,
                                    .phoneFree = c.x.phoneFree,
                                    .localFree = c.x.localFree,
                                    .title = "the iPhone",
                                    .unreadable = c.x.unreadable,
                                    .badNames = c.x.badNames});
    // Held or impossible work still appears among the actions. That it must not be carried out is
    // told by the flags checked below.
    EXPECT_EQ(describe(plan), c.actions);
    EXPECT_EQ(plan.warnings, c.x.warnings);
    EXPECT_EQ(plan.heldCount, c.x.held);
    // Derived from the held count, so rows need not state it: as soon as one entry is held, no
    // deletion may go ahead.
    EXPECT_EQ(plan.deletesAllowed, c.x.held == 0);
    EXPECT_EQ(plan.canUpload, c.x.canUpload);
    EXPECT_EQ(plan.canDownload, c.x.canDownload);
}

// Each side is first compared with its own half of the base, and one changed side wins whatever
// the clocks say. In the row with the older device copy, the device has time 200 against a base of
// 500 and so changed, while 1000 here matches its base: the plan is a download. Only if both
// changed, or there is no base, do the two sides meet: equal sizes at most 2000 ms apart are
// recorded as the same file (9000 and 11000), while 9000 and 11500 make a conflict.
TEST(PairPlan, ThreeWayComparison) {
    // The usual starting state; a side counts as changed once its size differs from 100 or its
    // time from 1000.
    const Item a = file("a.txt", 100, 1000);
    // Expected actions stand in key order, which puts a new folder ahead of the files that need
    // it. A change beats a deletion, so a folder deleted on one side survives if something in it
    // is new or changed on the other. Otherwise its whole subtree becomes one deletion, and the
    // entries below it get no action of their own.
    const Case cases[] = {
        {"new on the device", {a}, {}, {}, "download a.txt"},
        {"new folder on the device comes before its file",
         {folder("d"), file("d/x", 1, 1)},
         {},
         {},
         "mkdirLocal d; download d/x"},
        {"new here", {}, {folder("d"), file("d/x", 1, 1)}, {}, "mkdirPhone d; upload d/x"},
        {"unchanged on both sides", {a}, {a}, {synced(a)}, ""},
        {"changed on the device only wins although the copy here is newer",
         {file("a.txt", 100, 200)},
         {a},
         {BaseEntry{false, "a.txt", "a.txt", 100, 500, 100, 1000, 1, 1}},
         "download a.txt"},
        {"changed here only", {a}, {file("a.txt", 120, 2000)}, {synced(a)}, "upload a.txt"},
        {"a time change alone is a change", {a}, {file("a.txt", 100, 1001)}, {synced(a)}, "upload a.txt"},
        {"changed on both sides to the same size, 1500 ms apart: the same file",
         {file("a.txt", 7, 9000)},
         {file("a.txt", 7, 10500)},
         {synced(a)},
         "record a.txt"},
        {"changed on both sides, 2500 ms apart",
         {file("a.txt", 7, 9000)},
         {file("a.txt", 7, 11500)},
         {synced(a)},
         "conflict a.txt"},
        {"changed on both sides to different sizes",
         {file("a.txt", 7, 9000)},
         {file("a.txt", 8, 9000)},
         {synced(a)},
         "conflict a.txt"},
        {"first meeting of equal files, 2000 ms apart at the limit",
         {file("a.txt", 7, 9000)},
         {file("a.txt", 7, 11000)},
         {},
         "record a.txt"},
        {"first meeting of different files",
         {file("a.txt", 7, 9000)},
         {file("a.txt", 9, 9000)},
         {},
         "conflict a.txt"},
        {"two folders meet", {folder("d")}, {folder("d")}, {}, "record d"},
        {"deleted here", {a}, {}, {synced(a)}, "deletePhone a.txt x1"},
        {"deleted on the device", {}, {a}, {synced(a)}, "deleteLocal a.txt x1"},
        {"deleted here but changed on the device: the change wins",
         {file("a.txt", 5, 1000)},
         {},
         {synced(a)},
         "download a.txt"},
        {"deleted on the device but changed here: the change wins",
         {},
         {file("a.txt", 5, 1000)},
         {synced(a)},
         "upload a.txt"},
        {"deleted on both sides", {}, {}, {synced(a)}, "forget a.txt"},
        {"a folder on one side, a file on the other",
         {folder("x")},
         {file("x", 1, 1)},
         {},
         "",
         {.warnings = {"“x” is a folder on one side and a file on the other. Skipped."}}},
        {"busy on the device: left alone, base kept", {busy(file("a.txt", 5, 5))}, {a}, {synced(a)}, ""},
        {"busy here: left alone", {}, {busy(a)}, {}, ""},
        {"folder deleted here while the device added a file to it: recreated, judged file by file",
         {folder("d"), file("d/old", 1, 1), file("d/new", 2, 2)},
         {},
         {synced(folder("d")), synced(file("d/old", 1, 1))},
         "mkdirLocal d; download d/new; deletePhone d/old x1"},
        {"folder deleted on the device while a file changed in it here",
         {},
         {folder("d"), file("d/old", 5, 5)},
         {synced(folder("d")), synced(file("d/old", 1, 1))},
         "mkdirPhone d; upload d/old"},
        {"a deleted folder is one action for its whole subtree",
         {folder("d"), folder("d/e"), file("d/e/x", 1, 1)},
         {},
         syncedAll({folder("d"), folder("d/e"), file("d/e/x", 1, 1), file("other", 1, 1)}),
         "deletePhone d x3; forget other"},
        {"sibling names sorting between a folder and its children do not break the skip list",
         {folder("a"), file("a/x", 1, 1), folder("a b"), file("a b/x", 1, 1)},
         {},
         syncedAll({folder("a"), file("a/x", 1, 1), folder("a b"), file("a b/x", 1, 1)}),
         "deletePhone a x2; deletePhone a b x2"},
        {"a name changed on the device and not followed (size changed too): deletion plus new entry",
         {file("b.txt", 101, 1000)},
         {a},
         {synced(a)},
         "deleteLocal a.txt x1; download b.txt"},
        {"a letter-case change on the device not followed: two names on a case-sensitive volume",
         {file("A.txt", 100, 1000)},
         {a},
         {synced(a)},
         "download A.txt; deleteLocal a.txt x1"},
        {"keys that only one or two of the three hold interleave: each is judged on its own entries",
         {file("b", 1, 1), file("d", 1, 1)},
         {file("a", 1, 1), file("d", 1, 1), file("e", 1, 1)},
         syncedAll({file("c", 1, 1), file("d", 1, 1), file("e", 1, 1)}),
         "upload a; download b; forget c; deleteLocal e x1"},
        {"decomposed and composed spellings are one key",
         {file("Cafe\xCC\x81", 1, 1)},
         {file("Caf\xC3\xA9", 1, 1)},
         {synced(file("Caf\xC3\xA9", 1, 1))},
         ""},
    };
    // The expectations in check do not end the test, so a failing row does not hide the ones after
    // it.
    for (const Case& c : cases) check(c);
}

// A hold needs both a number and a share. Ten deletions pass even if they empty the base; from 11
// on, the size of the base matters: 11 of 22 entries, exactly half, still pass, while 11 of 21 are
// held. Deletions on both sides are added before the comparison, so 6 here and 6 on the device
// count as 12.
TEST(PairPlan, DeletionHold) {
    const auto ten = files("d", 10);
    // Present on both sides and in the base, these files only make the base larger: 11 deleted
    // plus 11 kept gives the 22 of the row that is not held.
    const auto eleven = files("keep", 11);
    const std::string heldText =
        "11 files were deleted on one side. Nothing is deleted until you confirm (pair menu > Allow "
        "Deletions).";
    // 11 entries that are deleted by a single action, so the limit has to look at the entries
    // behind an action and not at the number of actions.
    const Items tree = Items{folder("d")} + ten;
    const Case cases[] = {
        {"a folder of 10 files deleted here counts 11 and is held in a base of 11 entries",
         tree,
         {},
         syncedAll(tree),
         "deletePhone d x11",
         {.warnings = {heldText}, .held = 11}},
        {"10 deletions are never held",
         ten,
         {},
         syncedAll(ten),
         "deletePhone d/f0 x1; deletePhone d/f1 x1; deletePhone d/f2 x1; deletePhone d/f3 x1; "
         "deletePhone d/f4 x1; deletePhone d/f5 x1; deletePhone d/f6 x1; deletePhone d/f7 x1; "
         "deletePhone d/f8 x1; deletePhone d/f9 x1"},
        {"11 deletions in a base of 22 entries are a small share: not held", tree + eleven, eleven,
         syncedAll(tree + eleven), "deletePhone d x11"},
        {"11 deletions in a base of 21 entries are held",
         tree + files("keep", 10),
         files("keep", 10),
         syncedAll(tree + files("keep", 10)),
         "deletePhone d x11",
         {.warnings = {heldText}, .held = 11}},
        {"the user allowed 11: carried out",
         tree,
         {},
         syncedAll(tree),
         "deletePhone d x11",
         {.allowDeletes = 11}},
        {"the user allowed fewer than asked: still held",
         tree,
         {},
         syncedAll(tree),
         "deletePhone d x11",
         {.warnings = {heldText}, .allowDeletes = 10, .held = 11}},
        {"deletions on both sides add up",
         Items{folder("p")} + files("p", 5),
         Items{folder("l")} + files("l", 5),
         syncedAll(Items{folder("p"), folder("l")} + files("p", 5) + files("l", 5)),
         "deleteLocal l x6; deletePhone p x6",
         {.warnings = {"12 files were deleted on one side. Nothing is deleted until you confirm (pair menu > "
                       "Allow Deletions)."},
          .held = 12}},
    };
    for (const Case& c : cases) check(c);
}

// What counts as available is the free space minus spaceReserve. With spaceReserve + 1 MiB free, 2
// MiB do not fit and the warning says 1.0 MB; with 2 MiB above the reserve they fit exactly and
// pass. Free space below the reserve is shown as 0 and not as a negative amount.
TEST(PairPlan, SpaceChecks) {
    const Item big = file("big", 2 * MiB, 1);
    const std::string deviceShort =
        "Not enough space on the iPhone: 2.0 MB needed, 1.0 MB available. Nothing is copied to the iPhone "
        "until "
        "there is space.";
    // The two directions are judged apart, so a shortage here leaves uploads possible. A conflict
    // copies both ways: in its row the 2 MiB from here do not fit into the 1 MiB left on the
    // device, while the device's 1 MiB fits into the 3 MiB left here. Only canUpload turns false.
    const Case cases[] = {
        {"the device would keep less than 100 MiB after the uploads",
         {},
         {big},
         {},
         "upload big",
         {.warnings = {deviceShort}, .phoneFree = spaceReserve + MiB, .canUpload = false}},
        {"exactly enough on the device", {}, {big}, {}, "upload big", {.phoneFree = spaceReserve + 2 * MiB}},
        {"a device below the reserve shows 0 available",
         {},
         {big},
         {},
         "upload big",
         {.warnings =
              {"Not enough space on the iPhone: 2.0 MB needed, 0 KB available. Nothing is copied to the "
               "iPhone until there is space."},
          .phoneFree = 5,
          .canUpload = false}},
        {"a device that does not report its space never holds uploads",
         {},
         {big},
         {},
         "upload big",
         {.phoneFree = -1}},
        {"this computer short of space for the downloads; uploads still go",
         {big},
         {file("up", 1, 1)},
         {},
         "download big; upload up",
         {.warnings = {"Not enough space on this Mac: 2.0 MB needed, 1.0 MB available."},
          .phoneFree = spaceReserve + MiB,
          .localFree = spaceReserve + MiB,
          .canDownload = false}},
        {"a conflict needs space on both sides: the upload half alone does not fit",
         {file("c", MiB, 1)},
         {file("c", 2 * MiB, 1)},
         {},
         "conflict c",
         {.warnings = {deviceShort},
          .phoneFree = spaceReserve + MiB,
          .localFree = spaceReserve + 3 * MiB,
          .canUpload = false}},
        {"nothing to copy: no check", {}, {}, {}, "", {.phoneFree = 0, .localFree = 0}},
    };
    for (const Case& c : cases) check(c);
}

// An entry missing below an unread folder proves nothing, so it leads neither to a deletion nor to
// a forgotten base entry; an empty path stands for the root and covers everything. Files the
// device has and the base does not, such as "u/b", are still downloaded. If an unread folder lies
// inside a deleted one, both are made again on the device, while the readable "d/x" beside it is
// deleted as usual.
TEST(PairPlan, FailedListingsAndBadNames) {
    const Case cases[] = {
        {"a local folder that could not be read is not an empty folder: nothing deleted under it",
         {folder("u"), file("u/a", 1, 1), file("u/b", 1, 1)},
         {folder("u")},
         syncedAll({folder("u"), file("u/a", 1, 1)}),
         "record u; download u/b",
         {.unreadable = {"u"}}},
        {"an unreadable root plans no deletion anywhere",
         {file("a", 1, 1)},
         {},
         syncedAll({file("a", 1, 1), file("gone", 1, 1)}),
         "",
         {.unreadable = {""}}},
        {"a folder deleted on the device that holds an unread folder is kept",
         {},
         {folder("d"), folder("d/u"), file("d/x", 1, 1)},
         syncedAll({folder("d"), folder("d/u"), file("d/u/y", 1, 1), file("d/x", 1, 1)}),
         "mkdirPhone d; mkdirPhone d/u; deleteLocal d/x x1",
         {.unreadable = {"d/u"}}},
        {"an unread folder elsewhere changes nothing",
         {},
         {folder("d"), folder("u")},
         syncedAll({folder("d"), folder("u")}),
         "deleteLocal d x1; mkdirPhone u",
         {.unreadable = {"u"}}},
        {"each bad name is reported by its last component",
         {},
         {},
         {},
         "",
         {.warnings = {"“report.txt” can not be used on this Mac", "“photos” can not be used on this Mac"},
          .badNames = {{"/Docs/report.txt", "/Docs/report 2.txt", "r"},
                       {"/Docs/a/photos", "/Docs/a/photos 2", "r"}}}},
    };
    for (const Case& c : cases) check(c);
}

TEST(PairPlan, BaseHelpers) {
    Base base;
    // There is no entry for "a/y", only for the file below it, so the count of 3 comes from "a",
    // "a/x" and "a/y/z".
    for (const char* path : {"a", "a/x", "a/y/z", "a b", "ab", "b"})
        base.insert_or_assign(path, synced(file(path, 1, 1)));
    EXPECT_EQ(subtreeCount(base, "a"), 3) << "itself and two below, not its look-alike siblings";
    EXPECT_EQ(subtreeCount(base, "b"), 1);
    forgetTree(base, "a");
    std::vector<std::string> left;
    // The keys are compared without sorting, so this also relies on Base iterating in key order.
    for (const auto& [key, entry] : base) left.push_back(key);
    EXPECT_EQ(left, (std::vector<std::string>{"a b", "ab", "b"}));
}

}  // namespace
}  // namespace tw

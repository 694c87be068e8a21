/*
 * Checks the rules for pairing a folder on a device with a local one. They cover when two paths
 * overlap, how a typed path is cleaned, which message refuses a choice and what a new pair takes
 * over from it. The functions work on plain values, with the home folder and the facts about the
 * local folder passed in, so no test needs a real folder. Small builders make the devices, pairs
 * and choices for the table of refusals.
 */
#include <gtest/gtest.h>

#include "model/PairChecks.h"

namespace tw {
namespace {

// A fixed home makes the expected "~" texts the same on each machine.
const QString home = QStringLiteral("/Users/a");

TEST(PairChecks, OverlapIsSameInsideOrContainingWithRootsHoldingEverything) {
    struct Case {
        const char* a;
        const char* b;
        bool caseSensitive;
        bool overlap;
    };
    // Paths are compared by whole components: "Photos" does not overlap "Pho", nor "Music"
    // "Musical", though one text begins with the other. A trailing slash makes no difference. The
    // empty path is the device's root and overlaps everything, just as "/" does.
    const Case cases[] = {
        {"Photos", "Photos", false, true},
        {"Photos", "photos/2024", false, true},
        {"Photos/2024/Summer", "Photos", false, true},
        {"Photos", "Pho", false, false},
        {"/Users/a/Music", "/Users/a/Musical", false, false},
        {"/Users/a/Music/", "/Users/a/Music", false, true},
        {"/Users/a/Music", "/users/A/MUSIC", false, true},
        {"/Users/a/Music", "/users/A/MUSIC", true, false},
        {"/Users/a/Music", "/Users/a/Music/Rock", true, true},
        {"/", "/Users/a", false, true},
        {"/Volumes/Backup", "/", true, true},
        {"", "Photos", false, true},
        {"Photos/2024", "", false, true},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(pathsOverlap(QString::fromUtf8(test.a), QString::fromUtf8(test.b), test.caseSensitive),
                  test.overlap)
            << test.a << " vs " << test.b << (test.caseSensitive ? " (case sensitive)" : "");
    }
}

TEST(PairChecks, TypedFolderIsTrimmedExpandedAndLosesTrailingSlashes) {
    // Spaces and the newline go first, then a leading "~" is replaced, but not in "~bob", which
    // names another user. Trailing slashes are dropped, yet "///" keeps one because an empty path
    // would no longer mean the root.
    const std::pair<const char*, const char*> cases[] = {
        {"  ~/Music/ \n", "/Users/a/Music"},
        {"~", "/Users/a"},
        {"/", "/"},
        {"///", "/"},
        {"~bob/x", "~bob/x"},
        {"/tmp/a//", "/tmp/a"},
        {"", ""},
        {"relative/", "relative"},
    };
    for (const auto& [typed, clean] : cases)
        EXPECT_EQ(cleanLocalPath(QString::fromUtf8(typed), home).toStdString(), clean) << typed;
    EXPECT_EQ(abbreviateHome("/Users/a/Music", home), "~/Music");
    EXPECT_EQ(abbreviateHome("/Users/a", home), "~");
    // The home must end at a component border, so "/Users/ab" is not shortened to "~b".
    EXPECT_EQ(abbreviateHome("/Users/ab", home), "/Users/ab");
}

Phone device(const std::string& id, const std::string& name, bool computer) {
    Phone phone;
    phone.id = id;
    // The name goes into the custom field, which the refusals show for a computer; an iPhone is
    // called "iPhone" whatever its name.
    phone.custom = name;
    phone.computer = computer;
    return phone;
}

Pair pair(const std::string& phoneId, const std::string& phonePath, const std::string& localPath) {
    Pair made;
    // Not the form of a real id; joining device and path is enough to tell the pairs in these
    // tests apart.
    made.id = phoneId + phonePath;
    made.phoneId = phoneId;
    made.phonePath = phonePath;
    made.localPath = localPath;
    return made;
}

PairChoice choice(const Phone& phone, const std::string& devicePath, const char* local,
                  bool caseSensitive = false) {
    PairChoice made;
    made.phone = phone;
    made.folder = requests::FolderEntry{devicePath, devicePath, 0, 0, false};
    made.local = QString::fromUtf8(local);
    // Set by hand instead of asking the disk, so made-up paths pass as existing folders.
    made.localIsFolder = true;
    made.localCaseSensitive = caseSensitive;
    return made;
}

TEST(PairChecks, RefusalsFollowTheirOrderAndTheFirstPairThatRefuses) {
    const Phone phone = device("p", "Anna's iPhone", false);
    const Phone desk = device("c", "Desk", true);
    const std::vector<Pair> music = {pair("p", "Music", "/Users/a/Music")};
    // The same folders as in the list above but owned by another device, to show which rules
    // depend on the device.
    const std::vector<Pair> musicOfOther = {pair("o", "Music", "/Users/a/Music")};
    const std::vector<Pair> photos = {pair("p", "Photos/2024", "/data/photos")};

    // Neither folder is set, so the expected text shows which of the two is asked for first.
    PairChoice nothing;
    nothing.phone = phone;
    PairChoice notFolder = choice(phone, "Docs", "/tmp/file");
    notFolder.localIsFolder = false;
    PairChoice deskNothing;
    deskNothing.phone = desk;

    struct Case {
        const char* what;
        PairChoice choice;
        std::vector<Pair> pairs;
        // No value means that the choice is accepted.
        std::optional<std::string> refusal;
    };
    // The same local folder may be paired with several devices, but not twice with one. A local
    // folder inside or around a paired one is refused whichever device that pair belongs to.
    // Device folders are compared only within the same device and without regard to case, so
    // "photos/2024" meets "Photos/2024".
    const std::vector<Case> cases = {
        {"nothing chosen, device folder first", nothing, {}, "Choose a folder on the iPhone."},
        {"no device", PairChoice{}, {}, "Choose a folder on the iPhone."},
        {"computer, nothing chosen", deskNothing, {}, "Choose a folder on Desk."},
        {"not a folder", notFolder, {}, "Choose an existing folder on this Mac."},
        {"same Mac folder in other case, same device", choice(phone, "Docs", "/users/A/MUSIC"), music,
         "This folder is already in a pair with this iPhone."},
        {"same Mac folder, other device", choice(phone, "Docs", "/users/A/MUSIC"), musicOfOther,
         std::nullopt},
        {"case variant on a case-sensitive volume is another folder",
         choice(phone, "Docs", "/users/A/MUSIC", true), music, std::nullopt},
        {"inside", choice(phone, "Docs", "/Users/a/Music/Rock"), musicOfOther,
         "This folder is inside a pair or contains one: ~/Music"},
        {"containing", choice(phone, "Docs", "/Users/a"), music,
         "This folder is inside a pair or contains one: ~/Music"},
        {"neighbour with a longer name", choice(phone, "Docs", "/Users/a/Musical"), music, std::nullopt},
        {"a pair on the root holds every folder",
         choice(phone, "Docs", "/Users/a/Music"),
         {pair("o", "x", "/")},
         "This folder is inside a pair or contains one: /"},
        {"device folder equal", choice(phone, "photos/2024", "/data/new"), photos,
         "This iPhone folder is already in a pair with /data/photos"},
        {"device folder inside", choice(phone, "Photos/2024/Summer", "/data/new"), photos,
         "This iPhone folder is already in a pair with /data/photos"},
        {"device folder containing", choice(phone, "Photos", "/data/new"), photos,
         "This iPhone folder is already in a pair with /data/photos"},
        {"device root pair holds every device folder",
         choice(phone, "Photos", "/data/new"),
         {pair("p", "", "/data/all")},
         "This iPhone folder is already in a pair with /data/all"},
        {"another device's device folder",
         choice(phone, "Photos", "/data/new"),
         {pair("o", "Photos/2024", "/data/photos")},
         std::nullopt},
        {"computer wording",
         choice(desk, "/Users/b/Docs", "/data/new"),
         {pair("c", "/Users/b", "/Users/a/Desk")},
         "This folder of Desk is already in a pair with ~/Desk"},
        {"the first pair decides",
         choice(phone, "Photos", "/Users/a/Music/Rock"),
         {pair("p", "Photos", "/data/photos"), pair("o", "x", "/Users/a/Music")},
         "This iPhone folder is already in a pair with /data/photos"},
        {"Mac folder checks come before the device folder within a pair",
         choice(phone, "Photos", "/Users/a/Music/Rock"),
         {pair("p", "Photos", "/Users/a/Music")},
         "This folder is inside a pair or contains one: ~/Music"},
    };
    // Pairs are examined one after another with all checks for each. In "the first pair decides",
    // the first pair clashes by device folder and the second by local folder, and the message
    // comes from the first. When a single pair clashes both ways, the local folder is reported.
    for (const Case& test : cases) {
        const auto refusal = pairRefusal(test.choice, test.pairs, home);
        // Converted to std::string so that both sides have the same type and a failure prints
        // readable text.
        EXPECT_EQ(refusal ? std::optional(refusal->toStdString()) : std::nullopt, test.refusal) << test.what;
    }
}

TEST(PairChecks, NewPairTakesTheChoiceWithAFreshUppercaseId) {
    PairChoice chosen = choice(device("p", "x", false), "Photos/2024", "/Users/a/Pictures");
    // A value other than the builder's default, to prove that the folder's id is carried over to
    // phoneFolder.
    chosen.folder->id = 77;
    const Pair made = newPair(chosen, QStringLiteral("Photos › 2024"));
    EXPECT_EQ(made.phoneId, "p");
    EXPECT_EQ(made.phonePath, "Photos/2024");
    EXPECT_EQ(made.phoneFolder, 77);
    EXPECT_EQ(made.phoneTitle, "Photos › 2024");
    EXPECT_EQ(made.localPath, "/Users/a/Pictures");
    // A new pair starts without permission to delete, whatever was chosen.
    EXPECT_EQ(made.allowDeletes, 0);
    // A UUID without braces: 32 hex digits and 4 hyphens.
    EXPECT_EQ(made.id.size(), 36u);
    EXPECT_EQ(QString::fromStdString(made.id).toUpper().toStdString(), made.id);
    // The same choice used twice still gets a different id, so the id is not derived from the
    // folders.
    EXPECT_NE(newPair(chosen, {}).id, made.id);
}

}  // namespace
}  // namespace tw

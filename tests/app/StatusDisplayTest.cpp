/*
 * Checks how a published state becomes the texts, fractions and cards that the window shows. The
 * tests build a PublishedState by hand, with progress and pair states keyed by pair id and status
 * lines keyed by device id, and compare what the display functions return. The larger ones run
 * tables of named cases in which several rules could apply at once, so that the order of the rules
 * is tested too. Card tests that expect "~" run on a fixture that replaces HOME.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <QLocale>

#include "model/StatusDisplay.h"

namespace tw {
namespace {

const std::string iphone(64, 'a');
const std::string studio(64, 'b');

// Byte totals of 0 mean that sizes are unknown, which makes the fraction fall back to file counts.
// The file name is fixed, and the card cases expect it back as the current file.
PairProgress transfer(const std::string& phoneId, const std::string& pairId, bool active, std::int64_t done,
                      std::int64_t total, std::int64_t bytesDone = 0, std::int64_t bytesTotal = 0) {
    return PairProgress{phoneId, pairId, active, done, total, bytesDone, bytesTotal, "now.txt"};
}

Pair pairOf(const std::string& id, const std::string& phoneId, const std::string& localPath,
            const std::string& phonePath = "Docs", const std::string& phoneTitle = "") {
    return Pair{id, phoneId, phonePath, phoneTitle, 0, localPath, 0};
}

PairState stateOf(const std::string& text, std::int64_t pendingDeletes = 0, std::vector<BadName> bad = {}) {
    return PairState{text, std::nullopt, pendingDeletes, std::move(bad)};
}

// A home folder of our own, so that "~" abbreviations are predictable.
struct HomeFixture : ::testing::Test {
    // Member initialisers run before the constructor's body, so this holds the caller's HOME and
    // not the replacement.
    std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    HomeFixture() { setenv("HOME", "/home/u", 1); }
    ~HomeFixture() override { setenv("HOME", savedHome.c_str(), 1); }
};

// One device's state and the line expected for it. An empty `fraction` means that no progress is
// shown at all, which differs from a progress of 0.
struct PhoneStateCase {
    const char* name;
    std::vector<PairProgress> progress;
    std::map<std::string, std::string> phoneStates;
    bool hasPair;
    bool header;
    QString text;
    std::optional<double> fraction;
};

// The text counts the file being copied, the fraction only finished ones: 3 of 10 and 1 of 5 add
// up to 4 of 15, shown as "5 of 15" with 4/15. The extra one is capped at the total, so 10 of 10
// stays. Known byte totals take over the fraction: 1,000,000 of 6,000,000 gives 1/6, and the
// 5,000,000 left read as 4 MB in the header. Bytes beyond the total give 1.0 and no size.
TEST(PhoneState, StatusLineAndProgressByTheRules) {
    const std::vector<PhoneStateCase> cases = {
        {"two transfers, counts only",
         {transfer(iphone, "p1", true, 3, 10), transfer(iphone, "p2", true, 1, 5)},
         {},
         true,
         false,
         "Syncing 5 of 15",
         4.0 / 15},
        {"header without byte totals has no size left",
         {transfer(iphone, "p1", true, 3, 10), transfer(iphone, "p2", true, 1, 5)},
         {},
         true,
         true,
         QString::fromUtf8("Connected \u00b7 copying 5 of 15 files"),
         4.0 / 15},
        {"header with bytes left",
         {transfer(iphone, "p1", true, 2, 4, 1'000'000, 6'000'000)},
         {},
         true,
         true,
         QString::fromUtf8("Connected \u00b7 copying 3 of 4 files, 4 MB left"),
         1.0 / 6},
        {"bytes past the total: full, nothing left",
         {transfer(iphone, "p1", true, 3, 4, 7'000, 5'000)},
         {},
         true,
         true,
         QString::fromUtf8("Connected \u00b7 copying 4 of 4 files"),
         1.0},
        {"every file done stays at the last",
         {transfer(iphone, "p1", true, 10, 10)},
         {},
         true,
         false,
         "Syncing 10 of 10",
         1.0},
        {"inactive transfer: the reported status",
         {transfer(iphone, "p1", false, 3, 10)},
         {{iphone, "Synced at 14:02"}},
         true,
         false,
         "Synced at 14:02",
         std::nullopt},
        {"no file totals: the reported status",
         {transfer(iphone, "p1", true, 0, 0, 5, 10)},
         {{iphone, "Connecting..."}},
         true,
         true,
         "Connecting...",
         std::nullopt},
        {"another device's transfer",
         {transfer(studio, "p9", true, 1, 2)},
         {},
         true,
         false,
         "Waiting...",
         std::nullopt},
        {"no pairs, no status",
         {},
         {{studio, "Offline"}},
         false,
         false,
         "Linked. Add a folder pair.",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PublishedState state;
        // Transfers are found by their device id and need no matching pair in the state: the cases
        // with "p2" count it although only "p1" is ever added as a pair.
        for (const auto& p : c.progress) state.progress[p.pairId] = p;
        state.phoneStates = c.phoneStates;
        if (c.hasPair) state.pairs.push_back(pairOf("p1", iphone, "/tmp/x"));
        const PhoneStatus status = phoneState(state, iphone, c.header);
        EXPECT_EQ(status.text, c.text);
        // Fatal on a mismatch, so that the comparison below never reads an empty optional.
        ASSERT_EQ(status.progress.has_value(), c.fraction.has_value());
        if (c.fraction) {
            EXPECT_DOUBLE_EQ(*status.progress, *c.fraction);
        }
    }
}

// KB and MB are powers of 1024 cut down to whole numbers: 1536 bytes are 1.5 KB and read "1 KB",
// and 1,048,575 stays at "1023 KB". Zero and negative sizes are raised to "1 KB". From
// 1,073,741,824 bytes on there is one rounded decimal, 3,000,000,000 giving 2.79 and so "2.8 GB",
// and no larger unit follows.
TEST(SizeLeft, UnitsAndBoundariesInTheCLocale) {
    // A user locale with a decimal comma must not reach the texts.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const std::vector<std::pair<std::int64_t, QString>> cases = {
        {-5, "1 KB"},
        {0, "1 KB"},
        {1000, "1 KB"},
        {1536, "1 KB"},
        {1'048'575, "1023 KB"},
        {1'048'576, "1 MB"},
        {5'000'000, "4 MB"},
        {1'073'741'823, "1023 MB"},
        {1'073'741'824, "1.0 GB"},
        {3'000'000'000, "2.8 GB"},
        {5'000'000'000'000, "4656.6 GB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(sizeLeft(bytes), text) << bytes;
    // The default locale belongs to the whole process, so it is set back to C for the tests that
    // run after this one.
    QLocale::setDefault(QLocale::c());
}

// The parts of one card that depend on transfer, pair state and kind of device. An empty
// `progress` or `state` leaves that pair without an entry in the published state, as before its
// first sync.
struct CardCase {
    const char* name;
    std::optional<PairProgress> progress;
    std::optional<PairState> state;
    bool computer;
    PairLook look;
    QString status;
    double fraction;
    QString current;
    QString warning;
    QString action;
};

// The order is: a running transfer, bad names, held deletions, then the state's text. The first
// bad-name case also has two held deletions and a "Synced" text, and still only the name is
// reported. Of the texts, a leading "Synced" gives the synced look and "not found" a warning;
// other texts are shown unchanged on an idle card.
TEST_F(HomeFixture, PairCardLooksByTheFirstRuleThatApplies) {
    const std::vector<BadName> one = {{"/Docs/x", "/Docs/x_", "colon"}};
    // Only the last part of a path is quoted, and only for the first two names: "/Docs/sub/b"
    // shows as b, and the third name becomes "and 1 more".
    const std::vector<BadName> three = {
        {"/Docs/a", "/Docs/a_", ""}, {"/Docs/sub/b", "/Docs/sub/b_", ""}, {"/Docs/c", "/Docs/c_", ""}};
    const QString deletions = QStringLiteral(
        "2 files and folders were deleted on one side. Nothing is deleted on the other side until you allow "
        "it.");
    const std::vector<CardCase> cases = {
        {"syncing wins over any state", transfer(iphone, "p1", true, 1, 4, 50, 100),
         stateOf("Synced", 2, one), false, PairLook::syncing, "Syncing 2 of 4", 0.5, "now.txt", "", ""},
        {"syncing by counts", transfer(iphone, "p1", true, 1, 4), std::nullopt, false, PairLook::syncing,
         "Syncing 2 of 4", 0.25, "now.txt", "", ""},
        {"a transfer without files is not syncing", transfer(iphone, "p1", true, 0, 0), std::nullopt, false,
         PairLook::idle, "Not synced yet", 0, "", "", ""},
        {"one bad name on a phone", std::nullopt, stateOf("Synced at 9:00", 2, one), false, PairLook::warning,
         "Needs attention", 0, "",
         QString::fromUtf8("1 name can not be used on this Mac: \u201cx\u201d. Rename them on the iPhone and "
                           "they will sync."),
         "Rename on iPhone"},
        {"three bad names on a computer", std::nullopt, stateOf("", 0, three), true, PairLook::warning,
         "Needs attention", 0, "",
         QString::fromUtf8("3 names can not be used on this Mac: \u201ca\u201d, \u201cb\u201d and 1 more. "
                           "Rename them on Studio and they will sync."),
         "Rename on Studio"},
        {"held deletions over a synced text", std::nullopt, stateOf("Synced at 14:02", 2), false,
         PairLook::warning, "Needs attention", 0, "", deletions, "Allow deletions"},
        {"synced with warnings", std::nullopt, stateOf("Synced with warnings at 10:00"), false,
         PairLook::synced, "Synced with warnings at 10:00", 0, "", "", ""},
        {"folder missing", std::nullopt, stateOf("Folder /Docs not found"), false, PairLook::warning,
         "Needs attention", 0, "", "Folder /Docs not found. Nothing is deleted on the other side.", ""},
        {"prefix test is case-sensitive", std::nullopt, stateOf("synced at 9:00"), false, PairLook::idle,
         "synced at 9:00", 0, "", "", ""},
        {"missing test is case-sensitive", std::nullopt, stateOf("Not Found"), false, PairLook::idle,
         "Not Found", 0, "", "", ""},
        {"other state", std::nullopt, stateOf("Connecting..."), false, PairLook::idle, "Connecting...", 0, "",
         "", ""},
        {"no state yet", std::nullopt, std::nullopt, false, PairLook::idle, "Not synced yet", 0, "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PublishedState state;
        Phone device{iphone, "Test iPhone", "", "iPhone15,2", {}, "", 0, false, {}};
        // The id stays the same, so the pair and its state fit both kinds of device. A computer is
        // called by its name in the warning and the action, a phone just "iPhone" and not "Test
        // iPhone".
        if (c.computer) device = Phone{iphone, "Studio", "", "Mac", {}, "", 0, true, {}};
        state.phones = {device};
        state.selectedPhone = iphone;
        state.pairs = {pairOf("p1", iphone, "/home/u/Docs/Notes", "Documents/Notes")};
        if (c.progress) state.progress["p1"] = *c.progress;
        if (c.state) state.pairStates["p1"] = *c.state;

        const auto cards = pairCards(state);
        ASSERT_EQ(cards.size(), 1u);
        const PairCardData& card = cards[0];
        EXPECT_EQ(card.id, "p1");
        // Title and local text both come from "/home/u/Docs/Notes": its last part, and the path
        // with the fixture's home shortened to "~".
        EXPECT_EQ(card.title, "Notes");
        EXPECT_EQ(card.local, "~/Docs/Notes");
        EXPECT_EQ(card.phone, QString::fromUtf8("Documents \u203a Notes"));
        EXPECT_EQ(card.remoteComputer, c.computer);
        EXPECT_EQ(card.look, c.look);
        EXPECT_EQ(card.status, c.status);
        EXPECT_DOUBLE_EQ(card.progress, c.fraction);
        EXPECT_EQ(card.current, c.current);
        EXPECT_EQ(card.warning, c.warning);
        EXPECT_EQ(card.action, c.action);
    }
}

TEST_F(HomeFixture, AComputerThatKeepsOurFoldersGetsSharedCardsAfterItsPairs) {
    PublishedState state;
    Phone computer{studio, "Studio", "", "Mac", {}, "", 0, true, {}};
    // The first path is untidy on purpose: it is shown resolved, as "~/Music", while the card's id
    // keeps the text exactly as given. The second has no path on the other side, so its card names
    // the computer instead.
    computer.shared = {{"/home/u/Shared/../Music/", "/Users/ann/Music", 1}, {"/srv/Photos", "", 2}};
    state.phones = {Phone{iphone, "Test iPhone", "", "iPhone15,2", {}, "", 0, false, {}}, computer};
    state.selectedPhone = studio;
    // "p1" belongs to the phone that is not selected and drops out; two pairs and two shared
    // folders make the four cards. The root folder has no last part, so its title is "/".
    state.pairs = {pairOf("p1", iphone, "/home/u/A"), pairOf("p2", studio, "/home/u/B/", "Docs", "Projects"),
                   pairOf("p3", studio, "/")};

    const auto cards = pairCards(state);
    ASSERT_EQ(cards.size(), 4u);
    EXPECT_EQ(cards[0].id, "p2");
    EXPECT_EQ(cards[0].title, "B");
    EXPECT_EQ(cards[0].local, "~/B");
    EXPECT_EQ(cards[0].phone, "Projects");
    EXPECT_TRUE(cards[0].remoteComputer);
    EXPECT_EQ(cards[1].id, "p3");
    EXPECT_EQ(cards[1].title, "/");

    // Fields not set here keep their defaults, and the whole card is compared: a shared folder's
    // card must carry no warning, action or progress.
    PairCardData music;
    music.id = "shared:/home/u/Shared/../Music/";
    music.title = "Music";
    music.local = "~/Music";
    music.phone = "/Users/ann/Music";
    music.status = "Kept in sync by Studio";
    music.remoteComputer = true;
    EXPECT_EQ(cards[2], music);
    EXPECT_EQ(cards[3].id, "shared:/srv/Photos");
    EXPECT_EQ(cards[3].local, "/srv/Photos");
    EXPECT_EQ(cards[3].phone, "Studio");
    EXPECT_EQ(cards[3].look, PairLook::idle);
}

// An empty selection matches only a pair whose device id is empty too. The computer's own pair and
// its shared folder make no cards.
TEST(PairCards, NoSelectionShowsOnlyPairsOfNoDevice) {
    PublishedState state;
    Phone computer{studio, "Studio", "", "Mac", {}, "", 0, true, {{"/srv/Photos", "", 2}}};
    state.phones = {computer};
    state.pairs = {pairOf("p1", studio, "/a"), pairOf("orphan", "", "/b")};
    const auto cards = pairCards(state);
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0].id, "orphan");
    EXPECT_FALSE(cards[0].remoteComputer);
}

// A given title wins. Otherwise the leading ".twinshelf-tabs" and the tab's name after it are
// dropped, so ".twinshelf-tabs/Work/Notes/2024" leaves "Notes › 2024", and "Twinshelf" stands in
// when nothing is left. The last case shows that the prefix has to match a whole path part.
TEST(PhoneFolderTitle, TabNamespaceAndSeparators) {
    const std::vector<std::tuple<std::string, std::string, QString>> cases = {
        {"Given", ".twinshelf-tabs/Work/x", "Given"},
        {"", ".twinshelf-tabs/Work", "Twinshelf"},
        {"", ".twinshelf-tabs/Work/Notes/2024", QString::fromUtf8("Notes \u203a 2024")},
        {"", "Documents/Notes", QString::fromUtf8("Documents \u203a Notes")},
        {"", "", "Twinshelf"},
        {"", ".twinshelf-tabsX/a", QString::fromUtf8(".twinshelf-tabsX \u203a a")},
    };
    for (const auto& [title, path, expected] : cases)
        EXPECT_EQ(phoneFolderTitle(pairOf("p", iphone, "/x", path, title)), expected) << path;
}

TEST(NamesList, QuotesTwoAndCountsTheRest) {
    EXPECT_EQ(namesList({{"/a/b/c", "", ""}}), QString::fromUtf8("\u201cc\u201d"));
    // A closing slash does not make the name empty: "/y/" still gives y.
    EXPECT_EQ(namesList({{"x", "", ""}, {"/y/", "", ""}}), QString::fromUtf8("\u201cx\u201d, \u201cy\u201d"));
    EXPECT_EQ(namesList({{"a", "", ""}, {"b", "", ""}, {"c", "", ""}, {"d", "", ""}}),
              QString::fromUtf8("\u201ca\u201d, \u201cb\u201d and 2 more"));
}

// The event's own folder wins over the pair's, which is looked up by id and cut to its last part.
// An event whose pair is gone and that names no folder gives an empty text.
TEST(FolderName, EventFolderThenItsPairsFolder) {
    PublishedState state;
    state.pairs = {pairOf("p1", iphone, "/home/u/Photos/")};
    SyncEvent event;
    event.pairId = "p1";
    EXPECT_EQ(folderName(state, event), "Photos");
    event.folder = "Shared";
    EXPECT_EQ(folderName(state, event), "Shared");
    SyncEvent removed;
    removed.pairId = "gone";
    EXPECT_EQ(folderName(state, removed), "");
}

}  // namespace
}  // namespace tw

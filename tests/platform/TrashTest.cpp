/*
 * Checks that items reach the Trash even when their names make that hard: too long once
 * ".trashinfo" is appended, or taken many times over. Each test writes files into a temporary
 * folder, trashes them through the folder's descriptor or by path, and mostly finds them again by
 * their contents, because the name in the Trash may differ from the old one. The tests share one
 * Trash, so the contents they search for must not repeat.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/FileHandle.h"
#include "platform/Trash.h"
#include "platform/Unicode.h"
#include "support/TempDir.h"
#include "support/TrashHome.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using test::TrashHome;

// GoogleTest takes ownership of the environment and sets it up before the first test, so it has to
// be registered before the tests run, here during static initialisation.
const auto* const trashHome = ::testing::AddGlobalTestEnvironment(new TrashHome);

fs::path infoFolder() {
    return TrashHome::files().parent_path() / "info";
}

// Moves dir/name to the Trash as the server does, through its folder.
bool trashAt(const fs::path& dir, const std::string& name) {
    FileHandle folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return trash::moveToTrashAt(folder.get(), name, (dir / name).string());
}

// The name of the one item in the Trash holding `contents`, with its info
// file beside it; empty when there is none or more than one.
std::string trashedWith(const std::string& contents) {
    std::string found;
    int count = 0;
    for (const auto& entry : fs::directory_iterator(TrashHome::files())) {
        if (test::readFile(entry.path()) != contents) continue;
        found = entry.path().filename().string();
        ++count;
    }
    if (count != 1 || !fs::exists(infoFolder() / (found + ".trashinfo"))) return "";
    return found;
}

std::string repeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

TEST(Trash, ALongNameIsCutDownInTheTrashAndKeptInItsInfo) {
    struct Case {
        std::string name;
        const char* why;
    } cases[] = {
        {std::string(254, 'a'), "no extension"},
        {std::string(251, 'b') + ".txt", "an extension that stays"},
        {std::string(255, 'c'), "the longest name there is"},
        {"d." + std::string(252, 'e'), "a long extension gives way"},
        {repeated("\u20AC", 84), "characters of several bytes are not split"},
    };
    for (int round = 0; round < 2; ++round) {
        for (const auto& c : cases) {
            test::TempDir dir;
            // The round is part of the contents, so the two items of one case stay apart for
            // trashedWith, which gives up when two match.
            const std::string contents = c.why + std::to_string(round);
            test::writeFile(dir / c.name, contents);
            // The second round finds the first one's item under the cut-down name.
            ASSERT_TRUE(trashAt(dir.path(), c.name)) << c.why << " (round " << round << ")";
            EXPECT_FALSE(fs::exists(dir / c.name)) << c.why;
            const std::string kept = trashedWith(contents);
            ASSERT_FALSE(kept.empty()) << c.why;
            // The suffix takes 10 of the 255 bytes, which leaves 245: the 254 times 'a' must lose
            // at least 9, and of the 84 euro signs (252 bytes) at most 81 fit, in 243 bytes.
            EXPECT_LE(kept.size() + std::string(".trashinfo").size(), 255u) << c.why;
            EXPECT_TRUE(unicode::isValidUtf8(kept)) << c.why;
            EXPECT_EQ(kept.ends_with(".txt"), c.name.ends_with(".txt")) << kept;
        }
    }
}

TEST(Trash, ANameTakenTenThousandTimesStillFindsAPlace) {
    test::TempDir dir;
    fs::create_directories(infoFolder());
    // Only info files are laid down, for z.txt and then z.2.txt to z.9999.txt, so an info file
    // alone must make a name count as taken. The first free name is z.10000.txt.
    for (int n = 1; n < 10'000; ++n) {
        const std::string taken = n == 1 ? "z.txt" : "z." + std::to_string(n) + ".txt";
        test::writeFile(infoFolder() / (taken + ".trashinfo"), "[Trash Info]\n");
    }
    test::writeFile(dir / "z.txt", "the newest z");
    ASSERT_TRUE(trashAt(dir.path(), "z.txt"));
    EXPECT_EQ(test::readFile(TrashHome::files() / "z.10000.txt"), "the newest z");
}

TEST(Trash, AnItemWhoseNameGIOCannotTrashGoesAllTheSame) {
    test::TempDir dir;
    const std::string name(254, 'g');
    test::writeFile(dir / name, "long g");
    test::writeFile(dir / "plain.txt", "plain p");
    ASSERT_TRUE(trash::moveToTrash((dir / name).string()));
    ASSERT_TRUE(trash::moveToTrash((dir / "plain.txt").string()));
    EXPECT_FALSE(fs::exists(dir / name));
    EXPECT_FALSE(trashedWith("long g").empty());
    EXPECT_FALSE(trashedWith("plain p").empty());
    EXPECT_FALSE(trash::moveToTrash((dir / "missing").string()));
}

}  // namespace
}  // namespace tw

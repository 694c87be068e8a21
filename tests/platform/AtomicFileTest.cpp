/*
 * Checks writing and reading whole files in a temporary directory: a second write replaces the
 * first, and a read that cannot deliver a regular file gives an empty optional.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/AtomicFile.h"
#include "support/TempDir.h"

namespace tw {
namespace {

using test::TempDir;

TEST(AtomicFile, ReplacesWholeAndLeavesNothingBehind) {
    TempDir dir;
    auto file = dir / "settings.json";
    EXPECT_TRUE(writeFileAtomically(file, "first"));
    // The length 7 counts the zero byte in the middle; without it the string would end after
    // "sec".
    EXPECT_TRUE(writeFileAtomically(file, std::string("sec\0ond", 7)));
    EXPECT_EQ(readWholeFile(file), std::string("sec\0ond", 7));
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 1u);  // no temporary file left

    // A missing parent directory makes the write fail and is not created on the way.
    EXPECT_FALSE(writeFileAtomically(dir / "missing/settings.json", "x"));
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

TEST(AtomicFile, ReadsOnlyRegularFiles) {
    TempDir dir;
    EXPECT_FALSE(readWholeFile(dir / "none"));
    EXPECT_FALSE(readWholeFile(dir.path()));
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_FALSE(readWholeFile(dir / "fifo"));  // returns at once, no writer needed
    std::string big(300000, 'x');
    ASSERT_TRUE(writeFileAtomically(dir / "big", big));
    EXPECT_EQ(readWholeFile(dir / "big"), big);
}

}  // namespace
}  // namespace tw

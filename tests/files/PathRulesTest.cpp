/*
 * Checks the path functions on fixed strings, without touching the disk: which relative paths are
 * accepted, how a key is formed, and how a path splits at its last slash.
 */
#include <gtest/gtest.h>

#include <string>

#include "files/PathRules.h"

namespace tw {
namespace {

TEST(PathRules, SafeRelativePaths) {
    struct Case {
        std::string path;
        bool safe;
        const char* why;
    } cases[] = {
        {"a", true, "a plain name"},
        {"a/b c/.hidden", true, "dots inside names are names"},
        {"...", true, "three dots are a name"},
        {"", false, "empty"},
        {".", false, "the folder itself"},
        {"a/../../etc", false, "climbs out"},
        {"..", false, "the parent"},
        {"/etc/passwd", false, "absolute"},
        {"a//b", false, "an empty component"},
        {"a/", false, "a trailing slash"},
        {std::string("a\0b", 3), false, "a NUL byte"},
    };
    for (const auto& c : cases) EXPECT_EQ(isSafeRelativePath(c.path), c.safe) << c.why;
}

TEST(PathRules, NormalKeyComposesOnly) {
    // "e" followed by U+0301 becomes the single U+00E9, so both spellings of the name yield one
    // key.
    EXPECT_EQ(normalKey("Cafe\xCC\x81/x"), "Caf\xC3\xA9/x");
    EXPECT_EQ(normalKey("Caf\xC3\xA9/x"), "Caf\xC3\xA9/x");
    EXPECT_EQ(normalKey("A/B/ c "), "A/B/ c ");  // no case folding, trimming or separator change
}

TEST(PathRules, PathParts) {
    EXPECT_EQ(lastPart("a/b/c.txt"), "c.txt");
    EXPECT_EQ(lastPart("c.txt"), "c.txt");
    // A trailing slash leaves an empty last part; likewise a path without a slash has an empty
    // parent.
    EXPECT_EQ(lastPart("a/b/"), "");
    EXPECT_EQ(parentPart("a/b/c"), "a/b");
    EXPECT_EQ(parentPart("c"), "");
    EXPECT_EQ(parentPart("/c"), "");
}

}  // namespace
}  // namespace tw

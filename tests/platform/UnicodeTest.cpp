#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Unicode.h"

namespace tw::unicode {
namespace {

TEST(Unicode, NfcComposesAndKeepsEverythingElse) {
    EXPECT_EQ(nfc("e\xCC\x81"), "\xC3\xA9");  // e + combining acute is é
    EXPECT_EQ(nfc("Caf\xC3\xA9/X"), "Caf\xC3\xA9/X");
    EXPECT_EQ(nfc("bad\xff"), "bad\xff");  // not UTF-8: unchanged
}

TEST(Unicode, Utf8Validity) {
    EXPECT_TRUE(isValidUtf8("plain \xC3\xA9"));
    EXPECT_FALSE(isValidUtf8("\xff"));
    EXPECT_FALSE(isValidUtf8("\xC3"));          // truncated sequence
    EXPECT_FALSE(isValidUtf8("\xED\xA0\x80"));  // a surrogate
}

TEST(Unicode, RepairReplacesEachBadSequence) {
    EXPECT_EQ(repairedUtf8("ok \xC3\xA9"), "ok \xC3\xA9");
    EXPECT_EQ(repairedUtf8("a\xff!"), "a\xEF\xBF\xBD!");
    EXPECT_EQ(repairedUtf8("x\xC3"), "x\xEF\xBF\xBD");                // cut inside a character
    EXPECT_EQ(repairedUtf8("\xE2\x82"), "\xEF\xBF\xBD");              // one maximal bad part, one replacement
    EXPECT_EQ(repairedUtf8("\xE0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // E0 never takes 80: two bad parts
    EXPECT_EQ(repairedUtf8(std::string_view("a\0b", 3)), std::string("a\0b", 3));
}

TEST(Unicode, LowerCaseAndGraphemes) {
    EXPECT_EQ(lowercased("ABC \xC3\x89"), "abc \xC3\xA9");
    EXPECT_EQ(lowercased("\xE2\x84\xAA"), "k");  // KELVIN SIGN lowers to k
    EXPECT_EQ(graphemeCount("e\xCC\x81x"), 2u);
    EXPECT_EQ(graphemeCount("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"), 1u);  // thumbs up with skin tone
}

TEST(Unicode, NaturalOrderFoldsCaseAndAccentsAndCountsDigits) {
    const struct {
        std::vector<std::string> in;
        std::vector<std::string> out;
    } cases[] = {
        // digit runs compare by value; "A" and "a…" fold to the same letter
        {{"b", "A", "a10", "a9"}, {"A", "a9", "a10", "b"}},
        // equal once case and accents are folded: the given order stays
        {{"\xC3\xA9t\xC3\xA9", "ete", "Ete"}, {"\xC3\xA9t\xC3\xA9", "ete", "Ete"}},
        {{"Ete", "\xC3\xA9t\xC3\xA9", "ete"}, {"Ete", "\xC3\xA9t\xC3\xA9", "ete"}},
        {{"file 2", "File 10", "file 1"}, {"file 1", "file 2", "File 10"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> texts = c.in;
        sortNaturally(texts);
        EXPECT_EQ(texts, c.out);
    }
}

}  // namespace
}  // namespace tw::unicode

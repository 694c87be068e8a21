/*
 * Checks Base64 in both directions: what base64() writes must come back unchanged, and
 * fromBase64() takes only the exact padded form.
 */
#include <gtest/gtest.h>

#include "platform/Base64.h"

namespace tw {
namespace {

TEST(Base64, RoundTripsEveryTailLength) {
    const Bytes all = bytesOf("\x00\xff\x10 any bytes at all");
    for (std::size_t n = 0; n <= all.size(); ++n) {
        Bytes part(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n));
        auto text = base64(part);
        EXPECT_EQ(text.size() % 4, 0u);
        EXPECT_EQ(fromBase64(text), part) << text;
    }
    EXPECT_EQ(base64(bytesOf("fo")), "Zm8=");
    EXPECT_EQ(base64(bytesOf("f")), "Zg==");
    // The bits split into 62, 63 and 60, which are "+", "/" and "8"; one "=" fills the group.
    EXPECT_EQ(base64(Bytes{0xfb, 0xff}), "+/8=");
}

TEST(Base64, DecodingIsStrict) {
    struct Case {
        const char* text;
        const char* why;
    } cases[] = {
        {"Zm8", "padding missing"}, {"Zm8=\n", "a line break"},
        {"Zm 8=", "a space"},       {"Zm-8", "the URL-safe alphabet"},
        {"Z=m8", "padding inside"}, {"Zm8=Zm8=", "padding before the end"},
        {"=", "padding alone"},
    };
    for (const auto& c : cases) EXPECT_FALSE(fromBase64(c.text)) << c.why;
    // Empty text decodes to an empty value, which differs from a failure.
    EXPECT_EQ(fromBase64(""), Bytes{});
}

}  // namespace
}  // namespace tw

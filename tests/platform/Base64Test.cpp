#include <gtest/gtest.h>

#include "platform/Base64.h"

namespace tw {
namespace {

TEST(Base64, EncodesAndDecodesTheStandardVectors) {
    const char* vectors[][2] = {{"", ""},
                                {"f", "Zg=="},
                                {"fo", "Zm8="},
                                {"foo", "Zm9v"},
                                {"foob", "Zm9vYg=="},
                                {"fooba", "Zm9vYmE="},
                                {"foobar", "Zm9vYmFy"}};
    for (const auto& v : vectors) {
        EXPECT_EQ(base64Encode(bytesOf(v[0])), v[1]);
        EXPECT_EQ(base64Decode(v[1]), bytesOf(v[0])) << v[1];
    }
    Bytes key(32);
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0xf0 + i * 7);
    std::string text = base64Encode(key);
    EXPECT_EQ(text.size(), 44u);  // a 32-byte key: one "=" at the end
    EXPECT_EQ(text.back(), '=');
    EXPECT_EQ(base64Decode(text), key);
    EXPECT_EQ(base64Encode(Bytes{0xfb, 0xff}), "+/8=");  // the standard alphabet, not the URL one
}

TEST(Base64, RefusesWhatIsNotStrictBase64) {
    for (const char* bad :
         {"Zg", "Zg=", "Z===", "====", "Zm9v\n", "Zm=v", "Zm9-", "Zm9_", " Zm9v", "Zg==Zm9v"})
        EXPECT_FALSE(base64Decode(bad)) << bad;
}

}  // namespace
}  // namespace tw

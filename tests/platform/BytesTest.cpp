/*
 * Checks hex(): 171 becomes "ab", and 15 keeps its leading zero.
 */
#include <gtest/gtest.h>

#include "platform/Bytes.h"

namespace tw {
namespace {

TEST(Bytes, HexIsLowercaseTwoDigitsPerByte) {
    EXPECT_EQ(hex(Bytes{0, 171, 15}), "00ab0f");
    EXPECT_EQ(hex(Bytes{}), "");
}

}  // namespace
}  // namespace tw

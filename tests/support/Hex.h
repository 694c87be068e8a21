/*
 * Builds byte buffers for tests, either by pairing the hex digits of a readable string or by
 * repeating one value.
 */
#pragma once

#include <string_view>

#include "platform/Bytes.h"

namespace tw::test {

// Bytes from hexadecimal text (spaces ignored); test fixtures only.
inline Bytes fromHex(std::string_view text) {
    Bytes out;
    int high = -1;
    for (char c : text) {
        int v = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        if (v < 0) continue;
        // -1 means no digit is pending: "4F" stores 4 first, then 4 << 4 | 15 gives 0x4F.
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    return out;
}

inline Bytes repeated(std::uint8_t byte, std::size_t count) {
    return Bytes(count, byte);
}

}  // namespace tw::test

#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Bytes.h"
#include "platform/Crypto.h"
#include "support/Hex.h"

// Byte-level helpers the link and server tests share.
namespace tw::test {

// A fixed private key made of one repeated byte, so that tests can name keys.
inline crypto::PrivateKey keyOf(std::uint8_t fill) {
    return *crypto::privateKeyFromRaw(repeated(fill, 32));
}

// The 32 bytes from `offset` on, as a key.
inline crypto::Key32 key32(const Bytes& bytes, std::size_t offset = 0) {
    crypto::Key32 key{};
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), key.size(), key.begin());
    return key;
}

inline std::string textOf(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// The body behind its 4-byte big-endian length. Written out byte by byte: a
// loop over the prefix trips GCC 12's -Warray-bounds at -O2.
inline Bytes framed(const Bytes& body) {
    auto n = static_cast<std::uint32_t>(body.size());
    Bytes out(4 + body.size());
    out[0] = std::uint8_t(n >> 24);
    out[1] = std::uint8_t(n >> 16);
    out[2] = std::uint8_t(n >> 8);
    out[3] = std::uint8_t(n);
    std::copy(body.begin(), body.end(), out.begin() + 4);
    return out;
}

}  // namespace tw::test

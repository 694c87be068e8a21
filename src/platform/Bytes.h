#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

// Raw bytes: keys, digests, frame bodies, file contents.
using Bytes = std::vector<std::uint8_t>;

// Lowercase hexadecimal text, two digits per byte, no separators.
std::string hex(std::span<const std::uint8_t> bytes);

// The bytes of a text, unchanged (UTF-8 stays UTF-8).
Bytes bytesOf(std::string_view text);

// The same bytes in place, for as long as the text lives.
inline std::span<const std::uint8_t> byteSpan(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace tw

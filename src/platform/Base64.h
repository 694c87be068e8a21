#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/Bytes.h"

// Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks).
namespace tw {

std::string base64Encode(std::span<const std::uint8_t> bytes);

// Strict decoding: the length must be a multiple of four, only the alphabet and
// up to two final "=" are accepted; nullopt otherwise.
std::optional<Bytes> base64Decode(std::string_view text);

}  // namespace tw

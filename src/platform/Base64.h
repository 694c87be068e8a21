#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/Bytes.h"

namespace tw {

// Standard base64 (RFC 4648 alphabet) with "=" padding and no line breaks.
std::string base64(std::span<const std::uint8_t> bytes);

// Strict decoding of the same form: padding required, nothing but the
// alphabet; nullopt for anything else (spaces and line breaks included).
std::optional<Bytes> fromBase64(std::string_view text);

}  // namespace tw

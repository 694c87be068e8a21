#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Our layer over ICU for the little Unicode the system needs.
namespace tw::unicode {

bool isValidUtf8(std::string_view text);

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string repairedUtf8(std::string_view text);

// Normalization Form C; text that is not valid UTF-8 comes back unchanged.
std::string nfc(std::string_view text);

// Full lower-case mapping with the root locale; invalid UTF-8 comes back unchanged.
std::string lowercased(std::string_view text);

// Length in user-perceived characters (extended grapheme clusters).
std::size_t graphemeCount(std::string_view text);

}  // namespace tw::unicode

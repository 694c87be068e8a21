#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The text with every character but letters, marks and digits of any script
// and "-", ".", "_", "~" percent-encoded as its UTF-8 bytes (RFC 3986 form);
// nullopt for text that is not valid UTF-8.
std::optional<std::string> percentEncoded(std::string_view text);

// Sorts in the order a file manager shows names in: letter case and accents
// ignored, digit runs compared by value (a9 before a10), per the current
// locale; texts that compare equal keep their order.
void sortNaturally(std::vector<std::string>& texts);

}  // namespace tw::unicode

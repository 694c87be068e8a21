#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Names of the resumable partial files of transfers: both ends derive the same
// name from the protocol path, so an interrupted transfer can be found again.
namespace tw {

// ".twsync-" + the first 16 hex digits of SHA-256(path) + "-".
std::string partialStem(std::string_view path);

// The stem, then the expected size, "-", the expected time in ms, ".tmp".
std::string partialName(std::string_view path, std::int64_t size, std::int64_t time);

}  // namespace tw

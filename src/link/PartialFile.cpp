/*
 * Derives the names by hashing the path's bytes exactly as given, so another Unicode form of the
 * same path yields a different name.
 */
#include "link/PartialFile.h"

#include "platform/Bytes.h"
#include "platform/Crypto.h"

namespace tw {

std::string partialStem(std::string_view path) {
    auto digest = crypto::sha256({reinterpret_cast<const std::uint8_t*>(path.data()), path.size()});
    return ".twsync-" + hex(std::span(digest).first(8)) + "-";
}

std::string partialName(std::string_view path, std::int64_t size, std::int64_t time) {
    return partialStem(path) + std::to_string(size) + "-" + std::to_string(time) + ".tmp";
}

}  // namespace tw

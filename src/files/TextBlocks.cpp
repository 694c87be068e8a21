#include "files/TextBlocks.h"

#include <algorithm>
#include <cstring>

namespace tw {
namespace {

constexpr std::size_t blockSize = 1 << 16;

}  // namespace

std::uint32_t TextBlocks::add(std::string_view a, std::string_view b) {
    const std::size_t length = a.size() + b.size();
    if (blocks.empty() || used + length > blockSize) {
        // A text longer than a block gets blocks of its own, so that a place stays block * blockSize +
        // offset.
        const std::size_t count = std::max<std::size_t>(1, (length + blockSize - 1) / blockSize);
        firstOfBlock = blocks.size();
        blocks.resize(blocks.size() + count);
        blocks[firstOfBlock] = std::make_unique_for_overwrite<char[]>(count * blockSize);
        used = 0;
    }
    char* out = blocks[firstOfBlock].get() + used;
    // An empty view may have no data at all, which memcpy must never be given.
    if (!a.empty()) std::memcpy(out, a.data(), a.size());
    if (!b.empty()) std::memcpy(out + a.size(), b.data(), b.size());
    const auto place = static_cast<std::uint32_t>(firstOfBlock * blockSize + used);
    used += length;
    // A text that spans blocks leaves no room after it: the next one starts afresh.
    if (used > blockSize) used = blockSize + 1;
    return place;
}

std::string_view TextBlocks::text(std::uint32_t place, std::uint32_t length) const {
    // An empty text added to a full block stands where no block is yet.
    if (length == 0) return {};
    return {blocks[place / blockSize].get() + place % blockSize, length};
}

}  // namespace tw

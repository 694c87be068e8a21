#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace tw {

// Append-only text in blocks that never move, so that growing never holds
// the text twice. A text is found again by its place and length.
class TextBlocks {
public:
    // Where `a` followed by `b` now stands.
    std::uint32_t add(std::string_view a, std::string_view b = {});
    std::string_view text(std::uint32_t place, std::uint32_t length) const;

private:
    std::vector<std::unique_ptr<char[]>> blocks;  // a long text's later blocks are empty entries
    std::size_t firstOfBlock = 0;
    std::size_t used = 0;
};

}  // namespace tw

#pragma once

#include <cstdint>

// The free space rule shared by the pair sync's plan and the peer server's writes.
namespace tw {

// Free space both ends keep.
inline constexpr std::int64_t spaceReserve = 104'857'600;

// Whether `remaining` more bytes copied to a volume with `free` bytes
// available still leave the reserve free; a volume that cannot be examined
// (-1) is not checked.
inline bool uploadFits(std::int64_t free, std::int64_t remaining) {
    return free < 0 || free - spaceReserve >= remaining;
}

}  // namespace tw

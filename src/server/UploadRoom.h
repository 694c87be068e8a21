#pragma once

#include <cstdint>

#include "sync/PairPlan.h"

namespace tw {

// Whether `remaining` more bytes of an upload still leave the reserve free on
// a volume with `free` bytes available; a volume that cannot be examined
// (-1) is not checked.
inline bool uploadFits(std::int64_t free, std::int64_t remaining) {
    return free < 0 || free - spaceReserve >= remaining;
}

}  // namespace tw

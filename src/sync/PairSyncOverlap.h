#pragma once

#include <cstddef>
#include <cstdint>

#include "link/PeerLink.h"

// How the copies of a pair sync overlap over more sessions with another
// computer. Private to the pair sync.
namespace tw::overlap {

// Sessions besides the run's own link: a peer server takes six connections
// in all, and one stays free for a change notice or another computer.
constexpr int extraSessions = 4;
// Larger files go over the run's own link, one after the other: each keeps a
// session busy long enough on its own, and its progress is counted as it moves.
constexpr std::int64_t largestFile = PeerLink::chunkSize;
// Fewer small files than this are not worth opening sessions for.
constexpr std::ptrdiff_t fewestFiles = 16;
// Copies carried one after the other by one session, their requests
// pipelined; enough to keep it busy while its answers travel.
constexpr std::size_t filesPerJob = 8;
// Files up to this size are read while the device answers the one before.
constexpr std::int64_t readAheadLargest = 64 * 1024;
// Jobs made ready ahead of the one being settled.
constexpr std::size_t ahead = 2 * (extraSessions + 1);

}  // namespace tw::overlap

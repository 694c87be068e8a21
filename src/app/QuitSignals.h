#pragma once

namespace tw {

// SIGTERM, SIGINT and SIGHUP each write one byte to a pipe whose read end
// (returned, non-blocking) the main loop watches; -1 when the pipe cannot be made.
int installQuitSignals();

// Empties the pipe after the main loop saw it readable.
void drainQuitSignals(int readEnd);

}  // namespace tw

/*
 * Turns quit signals into pipe input, because a handler may do little more than write a byte.
 */
#include "app/QuitSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace tw {

namespace {

int writeEnd = -1;

void onQuitSignal(int) {
    // Restored below, since write may change errno under the code it interrupted.
    const int saved = errno;
    const char byte = 1;
    (void)::write(writeEnd, &byte, 1);
    errno = saved;
}

}  // namespace

int installQuitSignals() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
    // Set before the handlers are installed, so none runs with -1.
    writeEnd = ends[1];
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
    return ends[0];
}

void drainQuitSignals(int readEnd) {
    char buffer[64];
    while (::read(readEnd, buffer, sizeof buffer) > 0) {
    }
}

}  // namespace tw

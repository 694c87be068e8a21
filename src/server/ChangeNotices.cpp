/*
 * A loop sleeps briefly, takes from the change tracking the computers whose marks are due, and
 * connects to them one after another to send the list of shared folders. The lock covers only the
 * wake flag and the two figures that callers read, and is not held while a connection is made or a
 * reply awaited.
 */
#include "server/ChangeNotices.h"

#include <algorithm>

#include "link/Requests.h"
#include "platform/MonotonicClock.h"
#include "sync/ConnectPhone.h"

namespace tw {
namespace {

constexpr auto longestSleep = std::chrono::milliseconds(500);

// The folders here that the computer keeps in sync, in its list's order.
std::vector<std::string> sharedPaths(const Phone& phone) {
    std::vector<std::string> paths;
    for (const SharedFolder& shared : phone.shared) paths.push_back(shared.path);
    return paths;
}

}  // namespace

void ChangeNotices::wake() {
    {
        std::lock_guard hold(lock);
        // The flag outlives the signal: a wake that comes while notices are being sent makes the
        // next pass skip its sleep.
        woken = true;
    }
    wakeUp.notify_all();
}

int ChangeNotices::sent() const {
    std::lock_guard hold(lock);
    return sentCount;
}

std::int64_t ChangeNotices::lookedAt() const {
    std::lock_guard hold(lock);
    return lastLook;
}

void ChangeNotices::loop(const std::function<bool()>& stopRequested) {
    while (!sessions.stopping()) {
        {
            std::unique_lock hold(lock);
            // A quarter of the quiet time, at most 500 ms: 1000 ms gives 250, 4000 ms gives 500.
            if (!woken) wakeUp.wait_for(hold, std::min(longestSleep, quiet / 4));
            woken = false;
        }
        if (sessions.stopping()) break;
        const std::int64_t now = monotonicMs();
        // takeDue clears the marks it returns, so a change during the sending makes a new mark for
        // a later pass.
        for (const std::string& id : tracking.takeDue(now, quiet.count()))
            if (!sessions.stopping()) notify(id, stopRequested);
        std::lock_guard hold(lock);
        // The time read before takeDue, not the present one: marks that fell due during the
        // sending have not been looked at yet.
        lastLook = now;
    }
}

void ChangeNotices::notify(const std::string& id, const std::function<bool()>& stopRequested) {
    const auto phone = store.findPhone(id);
    const auto key = store.computerKey();
    if (!phone || !key || !phone->computer || phone->shared.empty()) return;
    // Registered, so that a stop can break a connection in progress.
    auto link = std::make_shared<PeerLink>();
    sessions.addLink(link);
    PhoneHello hello;
    const Dialer dialer{store.computerName(), *key,
                        [&](const std::string& host, int port) { store.setPhoneAddress(id, host, port); }};
    if (connectPhone(*link, dialer, *phone, hello, stopRequested) == LinkStatus::ok) {
        // Any reply counts as delivered, an error reply too.
        if (link->request(requests::changedRequest(sharedPaths(*phone)))) {
            std::lock_guard hold(lock);
            ++sentCount;
        }
        link->bye();
    }
    // Reached whether or not the connection succeeded, so the table keeps no finished link.
    sessions.removeLink(*link);
}

}  // namespace tw

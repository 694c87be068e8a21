/*
 * Decides which computers are owed a notice, leaving out changes that their own sessions made.
 * Paths recorded by touch are compared in changed with what was reported, and the outcome is a
 * mark with a time. takeDue hands a mark over once it has rested and no session is open. One lock
 * guards all the maps, and each sessionBegan needs its sessionEnded, or the computer counts as
 * busy and its marks stay.
 */
#include "server/ChangeTracking.h"

#include <algorithm>

#include "platform/MonotonicClock.h"
#include "server/SharedPaths.h"

namespace tw {

ChangeTracking::ChangeTracking(std::chrono::milliseconds echoWindow, std::function<void()> onMarked)
    : echoWindow(echoWindow), onMarked(std::move(onMarked)) {}

void ChangeTracking::touch(const std::string& id, const std::string& form) {
    std::lock_guard hold(lock);
    std::string_view p = form;
    touched[id].emplace(p);
    auto& dirs = touchedDirs[id];
    while (p != "/" && !p.empty()) {
        p = SharedPaths::parentOf(p);
        // A folder held already holds those above it too.
        if (p.empty() || dirs.contains(p)) break;
        dirs.emplace(p);
    }
}

bool ChangeTracking::isTouched(const std::string& id, const std::string& form) const {
    std::lock_guard hold(lock);
    return isTouchedHeld(id, form);
}

// The caller holds the lock. With "/a/b" touched, "/a/b" itself, the folder "/a" above it and
// "/a/b/c" below it all match, but "/a/x" does not.
bool ChangeTracking::isTouchedHeld(const std::string& id, const std::string& p) const {
    auto paths = touched.find(id);
    if (paths == touched.end()) return false;
    if (paths->second.contains(p)) return true;
    if (auto dirs = touchedDirs.find(id); dirs != touchedDirs.end() && dirs->second.contains(p)) return true;
    for (std::string_view up = p; up != "/" && !up.empty();) {
        up = SharedPaths::parentOf(up);
        if (!up.empty() && paths->second.contains(up)) return true;
    }
    return false;
}

void ChangeTracking::changed(const std::set<std::string>& owners, const std::vector<std::string>& forms,
                             bool full, bool scan) {
    const std::int64_t now = monotonicMs();
    bool marked = false;
    {
        std::lock_guard hold(lock);
        for (const std::string& id : owners) {
            auto active = activeSessions.find(id);
            auto ended = lastSession.find(id);
            // The time was read before the lock was taken, so a session may have ended since;
            // without the clamp to 0 that negative gap would fall inside even a window of zero.
            const bool guarded = (active != activeSessions.end() && active->second > 0) ||
                                 (ended != lastSession.end() &&
                                  std::max<std::int64_t>(now - ended->second, 0) < echoWindow.count());
            const bool echo =
                forms.empty() || std::all_of(forms.begin(), forms.end(),
                                             [&](const std::string& p) { return isTouchedHeld(id, p); });
            bool mark;
            if (guarded) {
                // Lost events during a session may well be its own writes.
                mark = !echo && !(full && !scan);
            } else {
                // The records are spent once no session is open or recent. The echo test above has
                // to run before they go.
                touched.erase(id);
                touchedDirs.erase(id);
                // A poll that found only echoes owes no notice.
                mark = !scan || !echo;
            }
            if (mark) {
                // A further change overwrites the time, so the rest period starts again.
                dirtyPeers[id] = now;
                marked = true;
            }
        }
    }
    // Called with the lock released, so the callback may use this object without deadlock.
    if (marked && onMarked) onMarked();
}

void ChangeTracking::sessionBegan(const std::string& id) {
    std::lock_guard hold(lock);
    ++activeSessions[id];
}

bool ChangeTracking::sessionEnded(const std::string& id) {
    std::lock_guard hold(lock);
    lastSession[id] = monotonicMs();
    // Sessions can overlap, and true means the last one ended: 2 open gives 1 and false. An
    // unknown id starts at 1 and drops to 0, so the count does not go negative.
    return --activeSessions.try_emplace(id, 1).first->second <= 0;
}

void ChangeTracking::mark(const std::vector<std::string>& ids, std::int64_t at) {
    std::lock_guard hold(lock);
    for (const std::string& id : ids) dirtyPeers[id] = at;
}

std::vector<std::string> ChangeTracking::takeDue(std::int64_t now, std::int64_t quietMs) {
    std::vector<std::string> due;
    std::lock_guard hold(lock);
    for (auto it = dirtyPeers.begin(); it != dirtyPeers.end();) {
        auto active = activeSessions.find(it->first);
        const bool open = active != activeSessions.end() && active->second > 0;
        // With a rest of 3000 ms, a mark made at 5000 is due from 8000 on, but stays in the map
        // while a session is open.
        if (now - it->second >= quietMs && !open) {
            due.push_back(it->first);
            it = dirtyPeers.erase(it);
        } else {
            ++it;
        }
    }
    return due;
}

}  // namespace tw

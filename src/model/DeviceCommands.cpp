/*
 * Turns a request about one device or folder pair into a question and, once it is answered, into
 * store changes, a reload of the published state and a sync. Device and pair ids are looked up
 * when a command starts, and an unknown one ends it silently. The steps behind a question carry
 * ids or copies, since they run later, when that state may have changed. Renaming files on a
 * device goes one stage further: a worker thread borrows the engine's link and posts a single
 * activity line back.
 */
#include "model/DeviceCommands.h"

#include <algorithm>
#include <climits>

#include "link/PeerLink.h"
#include "link/Requests.h"
#include "model/DisplayText.h"
#include "model/StatusDisplay.h"
#include "platform/Json.h"

namespace tw {

namespace {

QString wordFor(const Phone& device) {
    return deviceWord(device.computer, qText(phoneTitle(device)));
}

// Used when withPhone hands over no link; each status besides busy and notFound reads as a refused
// connection.
QString unreachableText(const Phone& device, LinkStatus status) {
    const QString title = qText(phoneTitle(device));
    switch (status) {
        case LinkStatus::busy:
            return title + QStringLiteral(" is busy. Try again in a minute.");
        case LinkStatus::notFound:
            return title + QStringLiteral(" was not found on the network.");
        default:
            return title + QStringLiteral(" did not accept the connection.");
    }
}

}  // namespace

DeviceCommands::DeviceCommands(Store& store, SyncEngine& engine, Hooks hooks)
    : store(store), engine(engine), hooks(std::move(hooks)) {}

void DeviceCommands::unlinkPhone(const std::string& phoneId) {
    const Phone* found = hooks.state().findPhone(phoneId);
    if (!found) return;
    // A copy, because `found` points into the published state, which a reload may change before
    // the user answers.
    const Phone device = *found;
    askFirst(QStringLiteral("Unlink ") + qText(phoneTitle(device)) + QStringLiteral("?"),
             QStringLiteral("Its folder pairs stop syncing. Files stay on both."), QStringLiteral("Unlink"),
             [this, device] {
                 // The engine gets the whole record while the store still holds it. The reload
                 // comes last, so that it publishes the list without this device.
                 engine.forget(device);
                 store.removePhone(device.id);
                 hooks.reload();
             });
}

void DeviceCommands::askFirst(const QString& title, const QString& info, const QString& button,
                              std::function<void()> step) {
    // With the wrapper, an answer that arrives after this object is gone runs nothing, so steps
    // may capture `this`.
    hooks.confirm(title, info, button, whileAlive(std::move(step)));
}

void DeviceCommands::renamePhone(const std::string& phoneId) {
    const Phone* device = hooks.state().findPhone(phoneId);
    if (!device) return;
    const bool computer = device->computer;
    // Only the id travels with the step: applyPhoneName looks the device up again, so one unlinked
    // while the dialog was open is left alone.
    hooks.askName(
        computer ? QStringLiteral("Rename computer") : QStringLiteral("Rename iPhone"),
        computer ? QStringLiteral("Name for this computer:") : QStringLiteral("Name for this iPhone:"),
        qText(phoneTitle(*device)),
        whileAlive(std::function<void(const QString&)>(
            [this, phoneId](const QString& name) { applyPhoneName(phoneId, name); })));
}

void DeviceCommands::applyPhoneName(const std::string& phoneId, const QString& name) {
    const Phone* device = hooks.state().findPhone(phoneId);
    if (!device) return;
    // Clearing the custom name on a copy makes phoneTitle give the title the device has without
    // one. If that is "iPhone", typing " iPhone " stores an empty name, as does typing only
    // spaces.
    Phone unnamed = *device;
    unnamed.custom.clear();
    const QString trimmed = name.trimmed();
    // The default title typed back means "no name of my own".
    const QString custom = trimmed == qText(phoneTitle(unnamed)) ? QString() : trimmed;
    store.setPhoneCustom(phoneId, custom.toStdString());
    hooks.reload();
}

void DeviceCommands::openFolder(const std::string& id) {
    static const std::string shared = "shared:";
    QString folder;
    if (id.starts_with(shared)) {
        // The path is the rest of the id, so no pair is looked up: "shared:/home/a/Docs" opens
        // "/home/a/Docs/".
        folder = qText(id.substr(shared.size()));
    } else {
        const Pair* pair = hooks.state().findPair(id);
        if (!pair) return;
        folder = qText(pair->localPath);
    }
    // A trailing "/" marks the address as a folder.
    if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    hooks.openUrl(QUrl::fromLocalFile(folder));
}

void DeviceCommands::allowDeletes(const std::string& pairId) {
    const auto& states = hooks.state().pairStates;
    const auto it = states.find(pairId);
    if (it == states.end()) return;
    // Captured by value below, so the allowance stored on Delete is the number the user read, even
    // if more deletions are pending by then.
    const std::int64_t n = it->second.pendingDeletes;
    if (n < 1) return;
    askFirst(countText(n) + QStringLiteral(" files and folders were deleted on one side. "
                                           "Delete them on the other side too?"),
             QStringLiteral("They go to the Trash on this Mac and to Recently Deleted on the iPhone."),
             QStringLiteral("Delete"), [this, pairId, n] {
                 // The count is 64 bits wide and the stored allowance an int: 3,000,000,000 is
                 // capped at 2,147,483,647 instead of wrapping to a negative number.
                 store.setAllowDeletes(pairId, static_cast<int>(std::min<std::int64_t>(n, INT_MAX)));
                 engine.syncNow();
             });
}

void DeviceCommands::removePair(const std::string& pairId) {
    const Pair* pair = hooks.state().findPair(pairId);
    if (!pair) return;
    askFirst(QStringLiteral("Stop syncing ") + abbreviateHome(qText(pair->localPath)) + QStringLiteral("?"),
             QStringLiteral("Files stay on both sides."), QStringLiteral("Stop Syncing"), [this, pairId] {
                 // The engine is woken last, when both the store and the published state are
                 // without the pair.
                 store.removePair(pairId);
                 hooks.reload();
                 engine.syncNow();
             });
}

QString DeviceCommands::renameList(const std::vector<BadName>& badNames) {
    constexpr std::size_t shown = 10;
    QStringList lines;
    for (std::size_t i = 0; i < std::min(badNames.size(), shown); ++i)
        lines << qText(badNames[i].phonePath) + QStringLiteral("  >  ") + qText(badNames[i].suggested);
    QString text = lines.join(QLatin1Char('\n'));
    // Twelve names give ten lines and "... and 2 more"; exactly ten give no tail. The test also
    // keeps the unsigned subtraction from wrapping.
    if (badNames.size() > shown)
        text += QStringLiteral("\n... and ") + countText(static_cast<std::int64_t>(badNames.size() - shown)) +
                QStringLiteral(" more");
    return text;
}

void DeviceCommands::renameOnPhone(const std::string& pairId) {
    const PublishedState& state = hooks.state();
    const Pair* pair = state.findPair(pairId);
    if (!pair) return;
    const auto it = state.pairStates.find(pairId);
    if (it == state.pairStates.end() || it->second.badNames.empty()) return;
    const Phone* found = state.findPhone(pair->phoneId);
    if (!found) return;
    const Phone device = *found;
    // Copied along with the device, since the question and the worker both outlast these lookups.
    // The worker renames the names the user was asked about, not ones found later.
    const std::vector<BadName> badNames = it->second.badNames;
    const QString where = wordFor(device);
    askFirst(QStringLiteral("These names on ") + where +
                 QStringLiteral(" can't be used on this Mac. Rename them on ") + where + QStringLiteral("?"),
             renameList(badNames), QStringLiteral("Rename"), [this, device, pairId, badNames] {
                 // The answer arrives on the GUI thread, which must not wait for the link, so the
                 // step only starts the work.
                 work.start([this, device, pairId, badNames](const WorkOwner& owner) {
                     renameWork(owner, device, pairId, badNames);
                 });
             });
}

void DeviceCommands::renameWork(const WorkOwner& owner, const Phone& device, const std::string& pairId,
                                const std::vector<BadName>& badNames) {
    QString line;
    // The callback fills `line` by reference and the event below reads it, so this relies on the
    // callback having finished when withPhone returns.
    engine.withPhone(device, [&](PeerLink* link, LinkStatus status) {
        if (!link) {
            line = unreachableText(device, status);
            return;
        }
        // One failed move does not stop the others; a broken link fails the rest.
        std::int64_t done = 0;
        for (const BadName& bad : badNames) {
            const auto reply = link->request(requests::moveRequest(bad.phonePath, bad.suggested));
            // A move counts only if a reply came and its "error" is missing or empty. With one of
            // five refused, the line reads "4 of 5".
            if (reply && jsonString(*reply, "error", "").empty()) ++done;
        }
        line = QStringLiteral("Renamed on ") + wordFor(device) + QStringLiteral(": ") + countText(done) +
               QStringLiteral(" of ") + countText(static_cast<std::int64_t>(badNames.size())) +
               QStringLiteral(".");
    });
    SyncEvent event;
    event.phoneId = device.id;
    event.pairId = pairId;
    event.text = line.toStdString();
    event.kind = EventKind::info;
    event.icon = EventIcon::info;
    // The hook and the event are copied into the posted step, so it needs nothing from this object
    // when the GUI thread runs it.
    owner.post([addActivity = hooks.addActivity, event] { addActivity(event); });
    // Runs whether or not the device was reached, and on the worker thread, unlike the other calls
    // to syncNow here.
    engine.syncNow();
}

}  // namespace tw

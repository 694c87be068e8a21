/*
 * Puts a phone's request to reset a passcode to the user through a callback, sends the answer back
 * over the link, and reports the outcome as an event and as the phone's state. The link is closed
 * with `bye` before the outcome is reported.
 */
#include <ctime>

#include "link/Requests.h"
#include "sync/SyncEngine.h"

namespace tw {
namespace {

// "dd.MM.yyyy HH:mm" in the local time zone.
std::string dateText(std::int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    char text[64];
    // A time that can not be converted or formatted is shown as plain seconds, so the message
    // still carries it.
    if (!::localtime_r(&t, &local) || std::strftime(text, sizeof text, "%d.%m.%Y %H:%M", &local) == 0)
        return std::to_string(seconds);
    return text;
}

}  // namespace

void SyncEngine::recover(PeerLink& link, const Phone& phone, const PhoneHello& hello) {
    const std::string title = phoneTitle(phone);
    phoneState(phone.id, "Asks to reset the passcode");
    const RecoveryRequest& ask = callbacks.onRecoveryRequest;
    // With no callback set, the answer is no.
    const bool answer = ask && ask(phone, hello.recoveryCode, hello.recoveryFolder, cancelCheck());
    const std::string prefix = hello.recoveryFolder ? "Folder passcode reset on" : "Passcode reset on";
    // A stop while the user was being asked sends no answer at all, as the value may come from the
    // cancel and not from a choice.
    if (stopping()) return;

    // Stands unless a reply comes; an empty `error` afterwards means the phone accepted.
    std::string error = "connection lost";
    const std::optional<Json> reply = link.request(requests::recoverRequest(answer));
    link.bye();
    if (reply) error = jsonError(reply);

    SyncEvent event;
    event.phoneId = phone.id;
    // Tested first, so a refusal reads as declined even when its reply was lost.
    if (!answer) {
        event.text = prefix + " " + title + " was declined.";
    } else if (error.empty()) {
        event.text = prefix + " " + title + " confirmed. A new passcode can be set there after " +
                     dateText(requests::readRecoverReady(*reply)) + ".";
    } else {
        event.kind = EventKind::warning;
        event.icon = EventIcon::warning;
        event.text = error == requests::code::noInternet
                         ? title + " needs the internet to check the time. Connect it and try again."
                         : prefix + " " + title + " did not go through: " + error + ".";
    }
    if (callbacks.onEvent) callbacks.onEvent(event);
    phoneState(phone.id, answer && error.empty() ? "Passcode reset confirmed" : "Waiting...");
}

}  // namespace tw

#pragma once

#include <atomic>
#include <string>

#include "link/LinkTypes.h"
#include "link/PeerLink.h"
#include "storage/Records.h"
#include "storage/Store.h"

namespace tw {

// Linking with another computer: connect and start pairing, which gives the
// six-digit code both screens show; then send this computer's introduction
// and wait while the other computer's user decides. Nothing is stored until
// the user here confirms with storeLinkedComputer. start and finish block the
// calling thread, which must not be the GUI thread; run them on one worker.
class ComputerLinking final {
public:
    explicit ComputerLinking(Store& store);
    ComputerLinking(const ComputerLinking&) = delete;
    ComputerLinking& operator=(const ComputerLinking&) = delete;

    // Connects (3 s) and runs the pairing hello exchange: ok with the code
    // ("ddd ddd"); notFound when nothing answered at host:port, else the
    // other computer's refusal or failed.
    LinkStatus start(const std::string& host, int port, std::string& code);
    // After an ok start: up to 150 s for the other user's yes. ok with what
    // the other computer said of itself in `hello`, else failed (declined,
    // no answer, or the key it showed does not match). Says bye in both cases.
    LinkStatus finish(PhoneHello& hello);
    // From any thread: a start or finish in progress fails at once.
    void cancel();
    // Why the last start or finish failed, in a few words.
    const std::string& lastError() const { return link.lastError(); }

private:
    Store& store;
    const crypto::PrivateKey computer;
    PeerLink link;                       // used by the worker; interrupted by cancel()
    std::atomic<bool> cancelled{false};  // set once by cancel()
};

// Stores the computer that accepted, reached at host:port: its own server's
// port when it gave one, else `port`. A name the user gave it before is kept.
// Returns the stored record.
Phone storeLinkedComputer(Store& store, const PhoneHello& hello, const std::string& host, int port);

}  // namespace tw

/*
 * Links this computer with another in two blocking steps over one PeerLink: start connects and
 * gets the code to show, finish waits for the other side's answer and then ends the link. A cancel
 * from another thread interrupts the link and leaves a flag that start reads after connecting.
 */
#include "sync/ComputerLinking.h"

#include "sync/PhoneLinking.h"

namespace tw {
namespace {

constexpr int connectMs = 3000;

}  // namespace

ComputerLinking::ComputerLinking(Store& store) : store(store), computer(store.computerKey()) {}

LinkStatus ComputerLinking::start(const std::string& host, int port, std::string& code) {
    if (!link.connect(host, port, connectMs)) return LinkStatus::notFound;
    // A cancel that came while the socket was still being made had nothing to break.
    if (cancelled) {
        link.close();
        return LinkStatus::failed;
    }
    auto [status, shown] = link.pairStart(computer);
    code = std::move(shown);
    return status;
}

LinkStatus ComputerLinking::finish(PhoneHello& hello) {
    const LinkStatus status = link.pairFinish(computer, store.computerName(), hello);
    link.bye();
    return status == LinkStatus::ok ? LinkStatus::ok : LinkStatus::failed;
}

void ComputerLinking::cancel() {
    // Set before the interrupt, so that start still sees a cancel which found no connection to
    // break.
    cancelled = true;
    link.interrupt();
}

Phone storeLinkedComputer(Store& store, const PhoneHello& hello, const std::string& host, int port) {
    return storeLinkedDevice(store, hello, host, hello.port > 0 ? hello.port : port, true);
}

}  // namespace tw

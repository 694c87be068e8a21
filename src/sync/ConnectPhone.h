#pragma once

#include <functional>
#include <string>

#include "link/LinkTypes.h"
#include "link/PeerLink.h"
#include "platform/Crypto.h"
#include "storage/Records.h"
#include "storage/Store.h"

namespace tw {

// Reaches a linked device on `link` (unconnected; every attempt reuses it):
// its stored address, then the default port on the same host, then a Bonjour
// search for its id; the hello exchange runs in known-device mode. On ok the
// link is keyed and `hello` holds the welcome; an address other than the
// stored one that answered is stored. Never returns `other`. `cancelled` is
// asked before each attempt and during the search. Blocks the calling thread.
LinkStatus connectPhone(PeerLink& link, Store& store, const crypto::PrivateKey& computer, const Phone& phone,
                        PhoneHello& hello, const std::function<bool()>& cancelled);

// This computer as it reaches a device: its name and key, and where an
// address that answered other than the stored one goes.
struct Dialer {
    std::string name;
    const crypto::PrivateKey& key;
    std::function<void(const std::string& host, int port)> storeAddress;
};

// The same for a caller that reaches the store its own way.
LinkStatus connectPhone(PeerLink& link, const Dialer& dialer, const Phone& phone, PhoneHello& hello,
                        const std::function<bool()>& cancelled);

namespace PhoneStateText {

// The status line shown for a device after an attempt to reach it.
std::string of(LinkStatus status, bool computer);

}  // namespace PhoneStateText

}  // namespace tw

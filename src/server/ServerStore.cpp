/*
 * Passes the server's reads and writes on to the store, each inside the gate. Readers hand back a
 * fallback value once the gate is closed; writers return nothing, so their callers do not learn
 * that a write was dropped. The network volume methods keep only the store's bookkeeping inside
 * the gate and touch the share outside it.
 */
#include "server/ServerStore.h"

#include "files/NetworkVolume.h"

namespace tw {

std::optional<Phone> ServerStore::findPhone(std::string_view id) const {
    return through(std::optional<Phone>(), [&] { return store.findPhone(id); });
}

bool ServerStore::isComputer(std::string_view id) const {
    return through(false, [&] { return store.isComputer(id); });
}

// A closed gate gives nullopt, which stays distinct from a list without folders.
std::optional<std::vector<SharedFolder>> ServerStore::sharedOf(std::string_view id) const {
    return through(std::optional<std::vector<SharedFolder>>(), [&] { return store.sharedOf(id); });
}

std::vector<Phone> ServerStore::phones() const {
    return through(std::vector<Phone>(), [&] { return store.phones(); });
}

std::string ServerStore::computerName() {
    return through(std::string(), [&] { return store.computerName(); });
}

// Wrapped in an optional because a closed gate has no key to give.
std::optional<crypto::PrivateKey> ServerStore::computerKey() {
    return through(std::optional<crypto::PrivateKey>(),
                   [&] { return std::optional<crypto::PrivateKey>(store.computerKey()); });
}

void ServerStore::putPhone(const Phone& phone) {
    gate.pass([&] { store.putPhone(phone); });
}

void ServerStore::setPhoneAddress(std::string_view id, std::string_view host, int port) {
    gate.pass([&] { store.setPhoneAddress(id, host, port); });
}

void ServerStore::setShared(std::string_view id, const std::vector<SharedFolder>& shared) {
    gate.pass([&] { store.setShared(id, shared); });
}

// The share itself is asked outside the gate: a dead one may hold the asker
// for seconds, and a stop must not wait for it.
bool ServerStore::isNetwork(const std::string& root) {
    const auto point = NetworkVolume::networkMountPoint(root);
    if (!point) return false;
    gate.pass([&] { store.networkVolume().remember(root, *point); });
    return true;
}

bool ServerStore::unavailable(const std::string& root) {
    const auto point =
        through(std::optional<std::string>(), [&] { return store.networkVolume().rememberedPoint(root); });
    // A root with no remembered point counts as available, as does any root after close().
    return point && NetworkVolume::goneFrom(*point);
}

// Removal runs outside the gate, so one already begun may go on after close().
void ServerStore::clean(const std::string& root) {
    if (through(false, [&] { return store.networkVolume().cleaningDue(root); }))
        NetworkVolume::removeOldTrash(root);
}

}  // namespace tw

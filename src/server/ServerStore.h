#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Crypto.h"
#include "server/CallbackGate.h"
#include "storage/Records.h"
#include "storage/Store.h"

namespace tw {

// The peer server's only way to the store its owner gave it. Every call
// passes a gate that close() shuts: a server thread that outlives stop() must
// not reach a store the owner may have destroyed by then. Once closed, the
// readers answer as an empty store would and the writers change nothing.
class ServerStore {
public:
    explicit ServerStore(Store& store) : store(store) {}
    ServerStore(const ServerStore&) = delete;
    ServerStore& operator=(const ServerStore&) = delete;

    // Returns once the store calls in progress have ended; never waits for a
    // share or a file operation, which run outside the gate.
    void close() { gate.close(); }

    std::optional<Phone> findPhone(std::string_view id) const;
    bool isComputer(std::string_view id) const;
    std::optional<std::vector<SharedFolder>> sharedOf(std::string_view id) const;
    std::vector<Phone> phones() const;
    std::string computerName();  // "" once closed
    std::optional<crypto::PrivateKey> computerKey();
    void putPhone(const Phone& phone);
    void setPhoneAddress(std::string_view id, std::string_view host, int port);
    void setShared(std::string_view id, const std::vector<SharedFolder>& shared);

    // As the store's network volume answers; once closed, nothing is
    // remembered, no share is known to be gone and no trash is cleaned.
    bool isNetwork(const std::string& root);
    bool unavailable(const std::string& root);
    void clean(const std::string& root);

private:
    // What `call` returns, or `closedValue` once the gate is closed.
    template <class T, class Call>
    T through(T closedValue, Call&& call) const {
        T result = std::move(closedValue);
        gate.pass([&] { result = call(); });
        return result;
    }

    Store& store;
    mutable CallbackGate gate;
};

}  // namespace tw

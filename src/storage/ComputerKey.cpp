#include <string.h>

#include "platform/Keychain.h"
#include "storage/Store.h"

namespace tw {
namespace {

constexpr std::string_view keyService = "com.tallowen.twinshelf.mac";
constexpr std::string_view keyLabel = "Twinshelf computer key";

}  // namespace

crypto::PrivateKey Store::computerKey() {
    // Held across the keychain calls, so concurrent first calls share one key.
    std::lock_guard held(keyLock);
    if (keyValue) return *keyValue;
    keychain::Lookup stored = keychain::find(keyService, keyAccountValue);
    if (stored.status == keychain::Status::found) {
        auto key = crypto::privateKeyFromRaw(stored.secret);
        explicit_bzero(stored.secret.data(), stored.secret.size());
        if (key) {
            keyValue = key;
            return *keyValue;
        }
        // An unusable item is left as it is: this run gets a key of its own.
    } else if (stored.status == keychain::Status::notFound) {
        crypto::PrivateKey key = crypto::generatePrivateKey();
        keychain::add(keyService, keyAccountValue, key.raw, keyLabel);
        keyValue = key;
        return *keyValue;
    }
    keyValue = crypto::generatePrivateKey();
    return *keyValue;
}

void Store::removeComputerKey() {
    keychain::remove(keyService, keyAccountValue);
}

}  // namespace tw

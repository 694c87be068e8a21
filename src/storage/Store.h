#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/NetworkVolume.h"
#include "platform/Crypto.h"
#include "storage/Base.h"
#include "storage/Records.h"
#include "storage/StorePlace.h"

namespace tw {

// The application's one record of what it knows: the data folder, the
// computer's name, the linked devices and the folder pairs (written to
// "settings.json" after every change), each pair's sync base (one file per
// pair in "state") and the computer's identity key (in the keychain).
// Every operation is synchronous, callable from any thread, and reports no
// failure: file and keychain errors are absorbed. Readers never wait for the
// keychain or for a settings file being written.
class Store final {
public:
    // Creates the place's folder and its "state" folder; reads nothing.
    explicit Store(StorePlace place);

    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    const std::filesystem::path& folder() const { return folderValue; }
    // The keychain account of the identity key, fixed at construction.
    const std::string& keyAccount() const { return keyAccountValue; }
    // Which folders lie on network shares, remembered in "network.json" in the data folder.
    NetworkVolume& networkVolume() { return networkVolumeValue; }

    // The one listener, told after every change of the devices or pairs
    // (a load included), whoever made it: on the changing thread, with no lock
    // of the store held. It must return at once and must neither change the
    // store nor replace itself. Replacing it waits for a call in progress, so
    // after setListener({}) returns none runs.
    void setListener(std::function<void()> listener);

    // Settings file.
    void load();
    void save();

    // Readers: copies taken under the lock.
    std::vector<Phone> phones() const;
    std::vector<Pair> pairs() const;
    std::optional<Phone> findPhone(std::string_view id) const;
    // Parts of one device's record, for callers that ask on every request.
    bool isComputer(std::string_view id) const;  // stored, and another computer
    std::optional<std::vector<SharedFolder>> sharedOf(std::string_view id) const;  // nullopt: not stored
    // The stored name, else the host name (kept in memory for the next save), else "Mac".
    std::string computerName();

    // Mutators. All but setAllowDeletes save when they change something; the
    // two removals save in any case.
    void putPhone(const Phone& phone);
    void putPair(const Pair& pair);
    void removePhone(std::string_view id);
    void removePair(std::string_view id);
    void setPhoneCustom(std::string_view id, std::string_view custom);
    void setPhonePath(std::string_view pairId, std::string_view phonePath);
    void setPhoneAddress(std::string_view id, std::string_view host, int port);
    void setShared(std::string_view id, const std::vector<SharedFolder>& shared);
    void setAllowDeletes(std::string_view pairId, int allowDeletes);

    // Sync bases, one file per pair; a save that would write the bytes last
    // read or written leaves the file alone. Called by the sync thread only.
    Base loadBase(std::string_view pairId);
    void saveBase(std::string_view pairId, const Base& base);

    // The identity key: read from the keychain, made and stored there on first
    // use, cached for the run; a key for this run only when the keychain cannot help.
    crypto::PrivateKey computerKey();
    // Deletes the keychain item; the cached key stays in use for this run.
    void removeComputerKey();

private:
    std::filesystem::path settingsFile() const;
    std::optional<std::filesystem::path> baseFile(std::string_view pairId) const;
    Phone* firstPhone(std::string_view id);  // lock held
    Pair* firstPair(std::string_view id);    // lock held
    // After a change: saves, then tells the listener; no lock held.
    void changed();
    void tellListener();

    // Set at construction, never changed.
    std::filesystem::path folderValue;
    std::string keyAccountValue;
    NetworkVolume networkVolumeValue;  // locks on its own

    // Guards the records: short holds only, never across file or keychain work.
    mutable std::mutex lock;
    std::string computerNameValue;
    std::vector<Phone> phonesValue;
    std::vector<Pair> pairsValue;
    // Pair id -> SHA-256 of the base file's bytes: enough to tell a save that
    // changes nothing, without holding a large base's text for the store's life.
    std::map<std::string, std::array<std::uint8_t, 32>, std::less<>> lastState;
    std::uint64_t settingsVersion = 0;  // counts the states handed to saves

    // Guards the settings file; taken before `lock` when both are held.
    std::mutex fileLock;
    std::uint64_t writtenVersion = 0;  // the newest state on disk: an older one is never written over it
    bool settingsUnreadable = false;   // an existing settings file could not be read: keep it aside first

    std::mutex keyLock;  // guards keyValue; held across the keychain calls
    std::optional<crypto::PrivateKey> keyValue;

    std::mutex listenerLock;  // guards listener; held while it runs
    std::function<void()> listener;
};

}  // namespace tw

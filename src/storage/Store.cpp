/*
 * Keeps the devices and pairs in memory and passes each change on to the settings file and the
 * listener. A mutator edits the records under `lock`, lets it go, then calls changed(), which
 * saves first and tells the listener second. The release must come first, because save() takes the
 * same non-recursive mutex. Setters that find nothing different return early, without a write or a
 * call. Readers hand out copies, so no caller holds a reference into the vectors.
 */
#include "storage/Store.h"

#include <climits>
#include <system_error>

#include <unistd.h>

#include "platform/Unicode.h"

namespace tw {
namespace {

std::string hostName() {
    char buffer[HOST_NAME_MAX + 1] = {};
    // The last byte of the zeroed buffer is never offered to the call, so the text ends in a NUL
    // even if the call leaves none.
    if (gethostname(buffer, sizeof buffer - 1) != 0) return "";
    std::string name(buffer);
    // The name goes into the settings file, which must stay valid JSON text.
    return unicode::isValidUtf8(name) ? name : "";
}

}  // namespace

// The network file's path is built from folderValue, not from `place.folder`, which has been moved
// from by then; this relies on folderValue being declared first in the class.
Store::Store(StorePlace place)
    : folderValue(std::move(place.folder)),
      keyAccountValue(std::move(place.keyAccount)),
      networkVolumeValue(folderValue / "network.json") {
    std::error_code ignored;
    std::filesystem::create_directories(folderValue / "state", ignored);
}

std::vector<Phone> Store::phones() const {
    std::lock_guard held(lock);
    return phonesValue;
}

std::vector<Pair> Store::pairs() const {
    std::lock_guard held(lock);
    return pairsValue;
}

std::optional<Phone> Store::findPhone(std::string_view id) const {
    std::lock_guard held(lock);
    for (const Phone& phone : phonesValue)
        if (sameText(phone.id, id)) return phone;
    return std::nullopt;
}

bool Store::isComputer(std::string_view id) const {
    std::lock_guard held(lock);
    for (const Phone& phone : phonesValue)
        if (sameText(phone.id, id)) return phone.computer;
    return false;
}

// An empty list means a stored device that shares nothing; nullopt means no such device.
std::optional<std::vector<SharedFolder>> Store::sharedOf(std::string_view id) const {
    std::lock_guard held(lock);
    for (const Phone& phone : phonesValue)
        if (sameText(phone.id, id)) return phone.shared;
    return std::nullopt;
}

// Not const, because the fallback is stored: later calls return the same name, and the next save
// writes it. Filling it in neither saves nor tells the listener.
std::string Store::computerName() {
    std::lock_guard held(lock);
    if (computerNameValue.empty()) computerNameValue = hostName();
    if (computerNameValue.empty()) computerNameValue = "Mac";
    return computerNameValue;
}

// The pointer leads into the vector, so it holds only while the caller keeps `lock` and adds or
// erases no device.
Phone* Store::firstPhone(std::string_view id) {
    for (Phone& phone : phonesValue)
        if (sameText(phone.id, id)) return &phone;
    return nullptr;
}

Pair* Store::firstPair(std::string_view id) {
    for (Pair& pair : pairsValue)
        if (sameText(pair.id, id)) return &pair;
    return nullptr;
}

void Store::setListener(std::function<void()> given) {
    std::lock_guard held(listenerLock);
    listener = std::move(given);
}

// Holding listenerLock through the call keeps two changing threads from running the listener at
// once, and makes setListener wait until it has returned.
void Store::tellListener() {
    std::lock_guard held(listenerLock);
    if (listener) listener();
}

void Store::changed() {
    save();
    tellListener();
}

void Store::putPhone(const Phone& phone) {
    {
        std::lock_guard held(lock);
        if (Phone* stored = firstPhone(phone.id)) {
            // A freshly learned record never wipes the user's name or a computer's reported folders.
            Phone merged = phone;
            // An empty name or list here means "not known", so neither can be cleared this way;
            // setPhoneCustom with "" and setShared with an empty list do that.
            if (merged.custom.empty()) merged.custom = stored->custom;
            if (merged.shared.empty()) merged.shared = stored->shared;
            *stored = std::move(merged);
        } else {
            phonesValue.push_back(phone);
        }
    }
    changed();
}

// Replaces the whole record, allowDeletes included; nothing of the stored pair is merged in.
void Store::putPair(const Pair& pair) {
    {
        std::lock_guard held(lock);
        if (Pair* stored = firstPair(pair.id))
            *stored = pair;
        else
            pairsValue.push_back(pair);
    }
    changed();
}

void Store::removePhone(std::string_view id) {
    std::string phoneId(id);  // the argument may point into a record removed below
    std::vector<std::string> pairIds;
    {
        std::lock_guard held(lock);
        // Only the ids are gathered here, since removePair takes `lock` itself and erases from the
        // vector being walked. A device with two pairs therefore causes three saves and three
        // listener calls, the device going last.
        for (const Pair& pair : pairsValue)
            if (sameText(pair.phoneId, phoneId)) pairIds.push_back(pair.id);
    }
    for (const std::string& pairId : pairIds) removePair(pairId);
    {
        std::lock_guard held(lock);
        std::erase_if(phonesValue, [&](const Phone& phone) { return sameText(phone.id, phoneId); });
    }
    changed();
}

void Store::removePair(std::string_view id) {
    {
        std::lock_guard held(lock);
        // Copied before the erase, as `id` may point into the very pair that goes; the base file
        // and digest are looked up by it afterwards.
        std::string pairId(id);
        std::erase_if(pairsValue, [&](const Pair& pair) { return sameText(pair.id, pairId); });
        if (auto file = baseFile(pairId)) {
            std::error_code ignored;
            std::filesystem::remove(*file, ignored);
        }
        // The digest stands for the bytes of the file just removed; left behind, it could make a
        // later save of the same base under this id look unnecessary.
        if (auto it = lastState.find(pairId); it != lastState.end()) lastState.erase(it);
    }
    changed();
}

void Store::setPhoneCustom(std::string_view id, std::string_view custom) {
    {
        std::lock_guard held(lock);
        Phone* phone = firstPhone(id);
        // Canonically equivalent names count as unchanged, so a composed "é" is not replaced by
        // its decomposed form.
        if (!phone || sameText(phone->custom, custom)) return;
        phone->custom = custom;
    }
    changed();
}

void Store::setPhonePath(std::string_view pairId, std::string_view phonePath) {
    {
        std::lock_guard held(lock);
        Pair* pair = firstPair(pairId);
        if (!pair || sameText(pair->phonePath, phonePath)) return;
        pair->phonePath = phonePath;
    }
    changed();
}

void Store::setPhoneAddress(std::string_view id, std::string_view host, int port) {
    {
        std::lock_guard held(lock);
        Phone* phone = firstPhone(id);
        if (!phone || (sameText(phone->host, host) && phone->port == port)) return;
        phone->host = host;
        phone->port = port;
    }
    changed();
}

void Store::setShared(std::string_view id, const std::vector<SharedFolder>& shared) {
    {
        std::lock_guard held(lock);
        Phone* phone = firstPhone(id);
        // Lists compare in order, so the same folders in another order are a change and are saved.
        if (!phone || phone->shared == shared) return;
        phone->shared = shared;
    }
    changed();
}

void Store::setAllowDeletes(std::string_view pairId, int allowDeletes) {
    {
        std::lock_guard held(lock);
        Pair* pair = firstPair(pairId);
        if (!pair || pair->allowDeletes == allowDeletes) return;
        pair->allowDeletes = allowDeletes;
    }
    // No save: the count is not written to the settings file, and loading sets it to 0.
    tellListener();
}

}  // namespace tw

#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Bytes.h"

// The records the store keeps and every subsystem passes around. Plain values:
// no record refers to another except by id text, and none has field defaults
// worth relying on: whoever builds one sets every field.
namespace tw {

// One folder of this computer that a linked computer keeps in sync with one of its own.
struct SharedFolder {
    std::string path;     // the folder here, absolute
    std::string peer;     // the paired folder on the other computer, absolute there
    std::int64_t id = 0;  // the folder id our folder listing gave the other computer
};

// One linked device: a phone or tablet running the companion app, or another computer.
struct Phone {
    std::string id;      // 64 lowercase hex digits: SHA-256 of the public key
    std::string name;    // the name the device gives itself
    std::string custom;  // the user's name for it; "" when none
    std::string model;   // hardware identifier, "Mac" for a computer
    Bytes key;           // Curve25519 public key, 32 bytes
    std::string host;    // last known address
    int port = 0;
    bool computer = false;
    std::vector<SharedFolder> shared;  // for a computer: our folders it keeps in sync
};

// One folder pair: a folder on a device joined with a folder here.
struct Pair {
    std::string id;                // UUID text; also names the pair's base file
    std::string phoneId;           // Phone::id of the device
    std::string phonePath;         // the folder on the device, as the device names it
    std::string phoneTitle;        // its title when the pair was created
    std::int64_t phoneFolder = 0;  // the device's id of that folder; 0 when none
    std::string localPath;         // the folder here, a full path
    int allowDeletes = 0;          // held deletions the user allowed; memory only
};

// One file or folder of a pair's sync base: both sides at the end of the last sync.
struct BaseEntry {
    bool dir = false;
    std::string phonePath;  // relative to the pair's device folder, "/"-separated
    std::string localPath;  // relative to the pair's folder here
    std::int64_t phoneSize = 0;
    std::int64_t phoneTime = 0;  // milliseconds since 1970
    std::int64_t localSize = 0;
    std::int64_t localTime = 0;  // milliseconds since 1970
    std::int64_t phoneNode = 0;
    std::int64_t localNode = 0;
};

// Whether two texts are canonically equivalent (equal NFC forms); case matters.
bool sameText(std::string_view a, std::string_view b);

// Strings compare under canonical equivalence (composed and decomposed forms are
// equal); case always matters. Lists compare element by element, in order.
bool operator==(const SharedFolder& a, const SharedFolder& b);
bool operator==(const Phone& a, const Phone& b);
bool operator==(const Pair& a, const Pair& b);

// The title under which a device is shown everywhere.
std::string phoneTitle(const Phone& phone);

// The marketing name of a hardware identifier (exact match), or "".
std::string modelName(std::string_view identifier);

}  // namespace tw

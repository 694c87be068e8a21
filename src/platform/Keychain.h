#pragma once

#include <span>
#include <string_view>

#include "platform/Bytes.h"

// One generic-password item per service and account, with a binary secret, in
// the user's Secret Service. Every call fails at once when no Secret Service
// can answer (no session bus, or no service on it), and any call is bounded in
// time, so a caller may hold its own lock across it.
namespace tw::keychain {

enum class Status {
    found,     // the item exists and its secret was read
    notFound,  // no such item
    failed,    // no Secret Service, a locked or refusing keyring, a time-out
};

struct Lookup {
    Status status = Status::failed;
    Bytes secret;  // with Status::found only
};

Lookup find(std::string_view service, std::string_view account);

// Stores a new item (replacing one with the same service and account). True on success.
bool add(std::string_view service, std::string_view account, std::span<const std::uint8_t> secret,
         std::string_view label);

// Deletes the matching items; true when the service answered (whether or not one existed).
bool remove(std::string_view service, std::string_view account);

}  // namespace tw::keychain

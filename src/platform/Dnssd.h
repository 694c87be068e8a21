#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Bytes.h"

struct AvahiSimplePoll;
struct AvahiThreadedPoll;
struct AvahiClient;
struct AvahiServiceBrowser;
struct AvahiServiceResolver;
struct AvahiHostNameResolver;
struct AvahiEntryGroup;
struct AvahiStringList;

// DNS Service Discovery over the avahi daemon, IPv4 only: browsing a service
// type, resolving an instance, looking up a host's IPv4 address, and
// registering a service with its TXT record. Error codes are the daemon
// client's (negative); 0 means no error. Nothing here logs or throws.
namespace tw::dnssd {

struct Callbacks;

using Error = std::int32_t;

// An instance a browse reported as added, as the daemon named it.
struct Found {
    std::string name;
    std::string type;
    std::string domain;
    int interface = -1;
};

// What a resolve answered: the host name, the port in host byte order and the
// TXT record as it travels on the wire (length-prefixed strings).
struct Resolved {
    std::string host;
    int port = 0;
    Bytes txt;
};

// One connection to the daemon with an event loop of its own. Nothing happens
// between calls to process(), so the owning thread decides how long each wait
// lasts; the operations below run on it and must go before it does.
class Connection {
public:
    // nullptr when the daemon (or the system bus) cannot be reached; *error says why.
    static std::unique_ptr<Connection> open(Error* error);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Waits at most timeoutMs for traffic and runs the replies it brings; an
    // error code once the connection is lost or the wait failed.
    Error process(int timeoutMs);

private:
    Connection() = default;
    friend struct Callbacks;
    friend class Browse;
    friend class Resolve;
    friend class AddressLookup;

    AvahiSimplePoll* poll = nullptr;
    AvahiClient* client = nullptr;
    Error lost = 0;  // set by the client's state reply when the daemon goes away
};

// Browses one service type on every interface until destroyed.
class Browse {
public:
    // error != 0: the browse failed; else added is an instance reported as
    // added. Removals are not reported.
    using Reply = std::function<void(Error error, const Found* added)>;

    static std::unique_ptr<Browse> start(Connection& connection, const std::string& type, Reply reply,
                                         Error* error);
    ~Browse();
    Browse(const Browse&) = delete;
    Browse& operator=(const Browse&) = delete;

private:
    Browse() = default;
    friend struct Callbacks;

    AvahiServiceBrowser* browser = nullptr;
    Reply reply;
};

// Resolves one instance to host, port and TXT record (no address) until destroyed.
class Resolve {
public:
    // Called for every successful answer; failures are not reported.
    using Reply = std::function<void(const Resolved&)>;

    static std::unique_ptr<Resolve> start(Connection& connection, const Found& service, Reply reply,
                                          Error* error);
    ~Resolve();
    Resolve(const Resolve&) = delete;
    Resolve& operator=(const Resolve&) = delete;

private:
    Resolve() = default;
    friend struct Callbacks;

    AvahiServiceResolver* resolver = nullptr;
    Reply reply;
};

// Looks up the IPv4 address of a host name until destroyed.
class AddressLookup {
public:
    // Called with the dotted text of every IPv4 answer.
    using Reply = std::function<void(const std::string& address)>;

    static std::unique_ptr<AddressLookup> start(Connection& connection, int interface,
                                                const std::string& host, Reply reply, Error* error);
    ~AddressLookup();
    AddressLookup(const AddressLookup&) = delete;
    AddressLookup& operator=(const AddressLookup&) = delete;

private:
    AddressLookup() = default;
    friend struct Callbacks;

    AvahiHostNameResolver* resolver = nullptr;
    Reply reply;
};

// A TXT record being built, one "key=value" string per key.
class TxtRecord {
public:
    // Sets or replaces the value of a key. Refused (false, nothing changed)
    // when the key is empty, holds "=" or a byte outside printable ASCII, or
    // key, "=" and value together exceed the 255 bytes of one string.
    bool setValue(std::string_view key, std::span<const std::uint8_t> value);

private:
    friend class Registration;
    std::vector<std::pair<std::string, Bytes>> entries;
};

// One registered service, kept registered until destroyed. The daemon's
// traffic for it runs on a thread of its own that the destructor joins. A name
// already taken on the network is replaced by the next alternative name, as
// often as needed, without telling anyone.
class Registration {
public:
    // nullptr when the daemon refused the registration or cannot be reached.
    static std::unique_ptr<Registration> start(const std::string& name, const std::string& type,
                                               std::uint16_t port, const TxtRecord& txt, Error* error);
    // Withdraws the service.
    ~Registration();
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

private:
    Registration() = default;
    friend struct Callbacks;
    Error publish();
    void rename();

    // Touched by the constructing thread before the loop thread starts, then
    // only by the loop thread (under its own lock), then by the destructor after
    // the loop thread was joined.
    AvahiThreadedPoll* poll = nullptr;
    AvahiClient* client = nullptr;
    AvahiEntryGroup* group = nullptr;
    AvahiStringList* txt = nullptr;
    std::string name;
    std::string type;
    std::uint16_t port = 0;
};

}  // namespace tw::dnssd

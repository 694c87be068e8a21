/*
 * Wraps avahi's callback interface in owning objects. Each start() stores the caller's reply, then
 * gives avahi the object's raw address as context; the functions in Callbacks cast it back and
 * turn events into replies. Browse, Resolve and AddressLookup share the client and event loop of
 * one Connection and advance only inside Connection::process(), on the calling thread.
 * Registration instead has its own client and a threaded loop, so it keeps answering and renaming
 * by itself. Operations have to be destroyed before the Connection they were started on.
 */
#include "platform/Dnssd.h"

#include <arpa/inet.h>
#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/simple-watch.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>

#include <algorithm>
#include <cerrno>

namespace tw::dnssd {
namespace {

void report(Error* error, Error code) {
    if (error) *error = code;
}

// Falls back to a general failure when the client holds no code, because 0 would read as "no
// error" to the caller.
Error clientError(AvahiClient* client) {
    Error code = avahi_client_errno(client);
    return code != 0 ? code : AVAHI_ERR_FAILURE;
}

// A client of the daemon on the given event loop; nullptr when the daemon (or
// the bus) cannot be reached.
AvahiClient* newClient(const AvahiPoll* poll, AvahiClientCallback callback, void* self, Error* error) {
    int code = 0;
    // The callback may already run inside this call, before the caller has stored the returned
    // pointer. Without the no-fail flag, a daemon that is not running is an error here rather than
    // something to wait for.
    AvahiClient* client = avahi_client_new(poll, AvahiClientFlags(0), callback, self, &code);
    if (!client) report(error, code != 0 ? code : AVAHI_ERR_FAILURE);
    return client;
}

// A resolve answer's TXT strings in wire order (the client hands them over
// first string first).
Bytes serialize(AvahiStringList* list) {
    Bytes wire;
    for (AvahiStringList* p = list; p; p = p->next) {
        // The length prefix is a single byte, so a longer string is cut at 255. The string "a=1"
        // becomes the bytes 03 61 3d 31.
        std::size_t size = std::min<std::size_t>(p->size, 255);
        wire.push_back(static_cast<std::uint8_t>(size));
        wire.insert(wire.end(), p->text, p->text + size);
    }
    return wire;
}

}  // namespace

// The daemon client calls these with the owning object as its context.
struct Callbacks {
    // Only notes the loss; process() hands it to the owner. The client comes from the argument
    // because the Connection's own pointer is still null while avahi_client_new() runs.
    static void connectionState(AvahiClient* client, AvahiClientState state, void* self) {
        if (state == AVAHI_CLIENT_FAILURE) static_cast<Connection*>(self)->lost = clientError(client);
    }

    static void browseEvent(AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol,
                            AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                            AvahiLookupResultFlags, void* self) {
        auto* owner = static_cast<Browse*>(self);
        if (event == AVAHI_BROWSER_FAILURE) {
            owner->reply(clientError(avahi_service_browser_get_client(browser)), nullptr);
        } else if (event == AVAHI_BROWSER_NEW && name && type && domain) {
            // Lives on the stack for the length of the reply, so a receiver that wants to keep the
            // instance must copy it.
            Found found{name, type, domain, interface};
            owner->reply(0, &found);
        }
    }

    static void resolveEvent(AvahiServiceResolver*, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event,
                             const char*, const char*, const char*, const char* host, const AvahiAddress*,
                             std::uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags, void* self) {
        // Failures and answers without a host are dropped, so a caller that cannot wait forever
        // needs its own time limit.
        if (event != AVAHI_RESOLVER_FOUND || !host) return;
        static_cast<Resolve*>(self)->reply(Resolved{host, port, serialize(txt)});
    }

    static void addressEvent(AvahiHostNameResolver*, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event,
                             const char*, const AvahiAddress* address, AvahiLookupResultFlags, void* self) {
        // The protocol is checked before the IPv4 member of the address union is read.
        if (event != AVAHI_RESOLVER_FOUND || !address || address->proto != AVAHI_PROTO_INET) return;
        char text[INET_ADDRSTRLEN] = {};
        if (!inet_ntop(AF_INET, &address->data.ipv4.address, text, sizeof text)) return;
        static_cast<AddressLookup*>(self)->reply(text);
    }

    static void registrationState(AvahiClient*, AvahiClientState state, void* self) {
        auto* owner = static_cast<Registration*>(self);
        // The group is made after the client; until then there is nothing to do.
        if (!owner->group) return;
        if (state == AVAHI_CLIENT_S_RUNNING) {
            // An empty group is one never filled or one reset below, so the service is added once
            // per round and not a second time to a group that already holds it.
            if (avahi_entry_group_is_empty(owner->group)) owner->publish();
        } else if (state == AVAHI_CLIENT_S_COLLISION || state == AVAHI_CLIENT_S_REGISTERING) {
            // The host is taking a new name; the service follows once it runs again.
            avahi_entry_group_reset(owner->group);
        }
    }

    // Handles a collision found on the network after the commit; one inside this daemon is handled
    // in publish(). The reset must come before publish(), which adds the service under its new
    // name to an emptied group.
    static void groupState(AvahiEntryGroup*, AvahiEntryGroupState state, void* self) {
        auto* owner = static_cast<Registration*>(self);
        if (state == AVAHI_ENTRY_GROUP_COLLISION && owner->group) {
            owner->rename();
            avahi_entry_group_reset(owner->group);
            owner->publish();
        }
    }
};

std::unique_ptr<Connection> Connection::open(Error* error) {
    std::unique_ptr<Connection> connection(new Connection);
    connection->poll = avahi_simple_poll_new();
    if (!connection->poll) {
        report(error, AVAHI_ERR_NO_MEMORY);
        return nullptr;
    }
    connection->client = newClient(avahi_simple_poll_get(connection->poll), Callbacks::connectionState,
                                   connection.get(), error);
    // On failure newClient() has already set the error, and the half-built connection is freed by
    // its destructor, which skips what was never made.
    return connection->client ? std::move(connection) : nullptr;
}

// The client goes first because its watches and timers are registered with the loop. Freeing it
// also frees browsers and resolvers still attached to it, so an operation that outlived the
// connection would free its own a second time.
Connection::~Connection() {
    if (client) avahi_client_free(client);
    if (poll) avahi_simple_poll_free(poll);
}

Error Connection::process(int timeoutMs) {
    // The loss is permanent: later calls return the same code at once without waiting.
    if (lost != 0) return lost;
    // A wait cut short by a signal counts as a turn without traffic. The loss is read again
    // afterwards because a callback may have set it during this turn.
    if (avahi_simple_poll_iterate(poll, timeoutMs) < 0 && errno != EINTR) return AVAHI_ERR_FAILURE;
    return lost;
}

std::unique_ptr<Browse> Browse::start(Connection& connection, const std::string& type, Reply reply,
                                      Error* error) {
    std::unique_ptr<Browse> browse(new Browse);
    // The reply must be in place before avahi learns the address. The object lives on the heap, so
    // moving the unique_ptr leaves that address valid.
    browse->reply = std::move(reply);
    browse->browser =
        avahi_service_browser_new(connection.client, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, type.c_str(), nullptr,
                                  AvahiLookupFlags(0), Callbacks::browseEvent, browse.get());
    if (!browse->browser) {
        report(error, clientError(connection.client));
        return nullptr;
    }
    return browse;
}

Browse::~Browse() {
    if (browser) avahi_service_browser_free(browser);
}

std::unique_ptr<Resolve> Resolve::start(Connection& connection, const Found& service, Reply reply,
                                        Error* error) {
    std::unique_ptr<Resolve> resolve(new Resolve);
    resolve->reply = std::move(reply);
    // The address is looked up on its own (AddressLookup), with its own time limit.
    resolve->resolver = avahi_service_resolver_new(
        connection.client, service.interface, AVAHI_PROTO_INET, service.name.c_str(), service.type.c_str(),
        service.domain.c_str(), AVAHI_PROTO_INET, AVAHI_LOOKUP_NO_ADDRESS, Callbacks::resolveEvent,
        resolve.get());
    if (!resolve->resolver) {
        report(error, clientError(connection.client));
        return nullptr;
    }
    return resolve;
}

Resolve::~Resolve() {
    if (resolver) avahi_service_resolver_free(resolver);
}

std::unique_ptr<AddressLookup> AddressLookup::start(Connection& connection, int interface,
                                                    const std::string& host, Reply reply, Error* error) {
    std::unique_ptr<AddressLookup> lookup(new AddressLookup);
    lookup->reply = std::move(reply);
    // The first protocol is the one the query travels over, the second the kind of address asked
    // for; both are IPv4.
    lookup->resolver = avahi_host_name_resolver_new(connection.client, interface, AVAHI_PROTO_INET,
                                                    host.c_str(), AVAHI_PROTO_INET, AvahiLookupFlags(0),
                                                    Callbacks::addressEvent, lookup.get());
    if (!lookup->resolver) {
        report(error, clientError(connection.client));
        return nullptr;
    }
    return lookup;
}

AddressLookup::~AddressLookup() {
    if (resolver) avahi_host_name_resolver_free(resolver);
}

bool TxtRecord::setValue(std::string_view key, std::span<const std::uint8_t> value) {
    // The extra 1 is the "=". A 3-byte key leaves room for a value of at most 251 bytes.
    if (key.empty() || key.size() + 1 + value.size() > 255) return false;
    for (char c : key) {
        // Bytes above 0x7f are refused whether char is signed (negative, so below 0x20) or
        // unsigned (above 0x7e).
        if (c < 0x20 || c > 0x7e || c == '=') return false;
    }
    Bytes bytes(value.begin(), value.end());
    for (auto& entry : entries) {
        if (entry.first == key) {
            // A replaced value keeps the key's position, so the order on the wire is that of first
            // insertion. Keys are compared with case.
            entry.second = std::move(bytes);
            return true;
        }
    }
    entries.emplace_back(std::string(key), std::move(bytes));
    return true;
}

std::unique_ptr<Registration> Registration::start(const std::string& name, const std::string& type,
                                                  std::uint16_t port, const TxtRecord& txt, Error* error) {
    std::unique_ptr<Registration> registration(new Registration);
    registration->name = name;
    registration->type = type;
    registration->port = port;
    // Each string added goes after the earlier ones on the wire; an empty
    // value still gets its "=".
    for (const auto& [key, value] : txt.entries) {
        std::string text = key + "=";
        text.append(value.begin(), value.end());
        // Added by length, not as a C string, since a value may contain zero bytes. The call
        // returns the list's new head, which has to be stored each time.
        registration->txt = avahi_string_list_add_arbitrary(
            registration->txt, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    }
    // The loop exists but its thread does not run until the end of start(), so callbacks up to
    // then come on this thread and need no lock.
    registration->poll = avahi_threaded_poll_new();
    if (!registration->poll) {
        report(error, AVAHI_ERR_NO_MEMORY);
        return nullptr;
    }
    registration->client = newClient(avahi_threaded_poll_get(registration->poll),
                                     Callbacks::registrationState, registration.get(), error);
    if (!registration->client) return nullptr;
    registration->group =
        avahi_entry_group_new(registration->client, Callbacks::groupState, registration.get());
    if (!registration->group) {
        report(error, clientError(registration->client));
        return nullptr;
    }
    // While the host still settles its own name the service waits for it (see
    // registrationState); otherwise it is published now, so a refusal is known here.
    if (avahi_client_get_state(registration->client) == AVAHI_CLIENT_S_RUNNING) {
        if (Error code = registration->publish(); code != 0) {
            report(error, code);
            return nullptr;
        }
    }
    // Started last: from here on the fields belong to the loop thread. If the host was not running
    // at the check above, registrationState publishes from that thread.
    if (avahi_threaded_poll_start(registration->poll) < 0) {
        report(error, AVAHI_ERR_OS);
        return nullptr;
    }
    return registration;
}

Registration::~Registration() {
    // Stopping joins the thread, so no callback can run while its objects are freed. The loop
    // itself must outlive the client registered with it, and the TXT list is kept until nothing
    // can publish any more.
    if (poll) avahi_threaded_poll_stop(poll);
    // Freeing the client frees its group, which withdraws the service.
    if (client) avahi_client_free(client);
    if (poll) avahi_threaded_poll_free(poll);
    avahi_string_list_free(txt);
}

// Adds the service to the group and commits it. The callers come with a new, empty or just reset
// group.
Error Registration::publish() {
    // A name this daemon already publishes is refused at once; take the next one.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The two null arguments are domain and host: the default domain and this machine's own
        // name.
        int code = avahi_entry_group_add_service_strlst(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET,
                                                        AvahiPublishFlags(0), name.c_str(), type.c_str(),
                                                        nullptr, nullptr, port, txt);
        if (code == AVAHI_ERR_COLLISION) {
            rename();
            continue;
        }
        if (code != 0) return code;
        // Success only means the daemon took the service. Whether the name is free on the network
        // shows later, through groupState.
        return avahi_entry_group_commit(group);
    }
    return AVAHI_ERR_COLLISION;
}

// Moves on to avahi's next alternative, for instance from "Printer" to "Printer #2" and then
// "Printer #3". The string is copied before avahi's buffer is freed; if none could be allocated,
// the name stays as it was.
void Registration::rename() {
    char* next = avahi_alternative_service_name(name.c_str());
    if (next) name = next;
    avahi_free(next);
}

}  // namespace tw::dnssd

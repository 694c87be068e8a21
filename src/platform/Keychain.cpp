#include "platform/Keychain.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include <gio/gio.h>
#include <libsecret/secret.h>

namespace tw::keychain {
namespace {

const SecretSchema* schema() {
    // Items match by service and account alone, as generic passwords do.
    static const SecretSchema value = [] {
        SecretSchema made{};  // a null attribute name ends the list
        made.name = "com.tallowen.twinshelf.Password";
        made.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        made.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        made.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return made;
    }();
    return &value;
}

constexpr const char* secretsName = "org.freedesktop.secrets";
// A service that answers but then waits on something (an unlock prompt the
// user leaves open, a hung daemon) is given up after this long.
constexpr auto callLimit = std::chrono::seconds(30);
// A session bus answers at once; one that does not is treated as absent.
constexpr auto probeLimit = std::chrono::milliseconds(3000);

// Cancels its cancellable when the limit passes before the call ends.
class Deadline {
public:
    explicit Deadline(std::chrono::milliseconds limit) : cancellable(g_cancellable_new()) {
        watcher = std::thread([this, limit] {
            std::unique_lock<std::mutex> held(mutex);
            if (!wake.wait_for(held, limit, [this] { return finished; })) g_cancellable_cancel(cancellable);
        });
    }
    ~Deadline() {
        {
            std::lock_guard<std::mutex> held(mutex);
            finished = true;
        }
        wake.notify_all();
        watcher.join();
        g_object_unref(cancellable);
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    GCancellable* const cancellable;

private:
    std::mutex mutex;  // guards finished
    std::condition_variable wake;
    bool finished = false;
    std::thread watcher;
};

bool hasBusAddress() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) return true;
    // Without an address GLib would try autolaunch, which can hang or start a
    // bus of its own; only the standard per-user socket is taken instead.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return false;
    std::error_code error;
    return std::filesystem::is_socket(std::filesystem::path(runtime) / "bus", error);
}

bool busAnswers(GDBusConnection* bus, const char* method, GVariant* args, const GVariantType* type,
                GCancellable* cancellable, GVariant** reply) {
    GError* error = nullptr;
    *reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                         "org.freedesktop.DBus", method, args, type, G_DBUS_CALL_FLAGS_NONE,
                                         static_cast<gint>(probeLimit.count()), cancellable, &error);
    if (error) g_error_free(error);
    return *reply != nullptr;
}

bool serviceOnBus(GDBusConnection* bus, GCancellable* cancellable) {
    GVariant* reply = nullptr;
    // A connection of our own says hello itself, with a time-out GLib's shared one lacks.
    if (!busAnswers(bus, "Hello", nullptr, G_VARIANT_TYPE("(s)"), cancellable, &reply)) return false;
    g_variant_unref(reply);
    bool reachable = false;
    if (busAnswers(bus, "NameHasOwner", g_variant_new("(s)", secretsName), G_VARIANT_TYPE("(b)"), cancellable,
                   &reply)) {
        gboolean owned = FALSE;
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
        reachable = owned;
    }
    if (!reachable &&
        busAnswers(bus, "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"), cancellable, &reply)) {
        GVariantIter* names = nullptr;
        g_variant_get(reply, "(as)", &names);
        const gchar* name = nullptr;
        while (!reachable && g_variant_iter_next(names, "&s", &name))
            reachable = g_str_equal(name, secretsName);
        g_variant_iter_free(names);
        g_variant_unref(reply);
    }
    return reachable;
}

// Whether a Secret Service runs on the session bus or can be started there,
// asked on a private connection within a short limit.
bool serviceReachable() {
    if (!hasBusAddress()) return false;
    Deadline deadline(probeLimit);
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, deadline.cancellable, &error);
    if (!address) {
        if (error) g_error_free(error);
        return false;
    }
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address, G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT, nullptr, deadline.cancellable, &error);
    g_free(address);
    if (!bus) {
        if (error) g_error_free(error);
        return false;
    }
    bool reachable = serviceOnBus(bus, deadline.cancellable);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    if (!reachable) return false;
    // The shared connection the Secret Service calls use: losing the bus must
    // not end the process, which is GLib's default for it.
    if (GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        g_dbus_connection_set_exit_on_close(shared, FALSE);
        g_object_unref(shared);
        return true;
    }
    return false;
}

// Whether an item exists that the lookup could not read (a locked keyring),
// asked of the service directly: its search lists locked items apart.
bool lockedItemExists(const std::string& service, const std::string& account, GCancellable* cancellable,
                      bool* answered) {
    *answered = false;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable, nullptr);
    if (!bus) return false;
    GVariantBuilder attributes;
    g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&attributes, "{ss}", "service", service.c_str());
    g_variant_builder_add(&attributes, "{ss}", "account", account.c_str());
    GVariant* reply = g_dbus_connection_call_sync(
        bus, secretsName, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "SearchItems",
        g_variant_new("(a{ss})", &attributes), G_VARIANT_TYPE("(aoao)"), G_DBUS_CALL_FLAGS_NONE, -1,
        cancellable, nullptr);
    g_object_unref(bus);
    if (!reply) return false;
    *answered = true;
    GVariant* locked = g_variant_get_child_value(reply, 1);
    bool any = g_variant_n_children(locked) > 0;
    g_variant_unref(locked);
    g_variant_unref(reply);
    return any;
}

}  // namespace

Lookup find(std::string_view serviceName, std::string_view accountName) {
    if (!serviceReachable()) return {};
    Deadline deadline(callLimit);
    std::string service(serviceName), account(accountName);
    GError* error = nullptr;
    SecretValue* value =
        secret_password_lookup_binary_sync(schema(), deadline.cancellable, &error, "service", service.c_str(),
                                           "account", account.c_str(), nullptr);
    if (error) {
        g_error_free(error);
        if (value) secret_value_unref(value);
        return {};
    }
    if (value) {
        gsize length = 0;
        const gchar* data = secret_value_get(value, &length);
        Lookup found{Status::found, Bytes(data, data + length)};
        secret_value_unref(value);
        return found;
    }
    bool answered = false;
    if (lockedItemExists(service, account, deadline.cancellable, &answered) || !answered) return {};
    return {Status::notFound, {}};
}

bool add(std::string_view serviceName, std::string_view accountName, std::span<const std::uint8_t> secret,
         std::string_view label) {
    if (!serviceReachable()) return false;
    Deadline deadline(callLimit);
    std::string service(serviceName), account(accountName), text(label);
    SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(secret.data()),
                                          static_cast<gssize>(secret.size()), "application/octet-stream");
    GError* error = nullptr;
    gboolean stored = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, text.c_str(),
                                                        value, deadline.cancellable, &error, "service",
                                                        service.c_str(), "account", account.c_str(), nullptr);
    secret_value_unref(value);
    if (error) g_error_free(error);
    return stored;
}

bool remove(std::string_view serviceName, std::string_view accountName) {
    if (!serviceReachable()) return false;
    Deadline deadline(callLimit);
    std::string service(serviceName), account(accountName);
    GError* error = nullptr;
    secret_password_clear_sync(schema(), deadline.cancellable, &error, "service", service.c_str(), "account",
                               account.c_str(), nullptr);
    bool answered = error == nullptr;
    if (error) g_error_free(error);
    return answered;
}

}  // namespace tw::keychain

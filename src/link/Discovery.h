#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

namespace dnssd {
class Connection;
struct Found;
}  // namespace dnssd

// One resolved peer service.
struct BonjourService {
    std::string instance;  // the instance name as browsed
    std::string host;      // the host name of the resolve answer
    std::string address;   // dotted IPv4 text; "" when none arrived in time
    int port = 0;
    std::map<std::string, std::string> txt;

    // The TXT value of `key`; nullopt when the record has none.
    std::optional<std::string> txtValue(std::string_view key) const;
};

// Finds the peers that announce themselves on the local network. Every call
// blocks its caller until its window is over, the caller cancels, or there is
// nothing more to do. Calls on different threads may overlap.
class Discovery {
public:
    Discovery() = delete;

    // The service type of every peer of this system.
    static constexpr const char* serviceType = "_twsync._tcp";

    // The services seen within waitMs, each once, resolved, in the order they
    // were first reported. `cancelled` is asked between waits of at most
    // 100 ms; once it answers true nothing more is resolved and the services
    // resolved so far are returned. An empty check never cancels.
    static std::vector<BonjourService> browse(int waitMs, const std::function<bool()>& cancelled = {});

    // The error code of the last browse to finish, 0 when it saw none.
    static std::int32_t lastError() { return lastErrorValue.load(); }

    // A TXT record (length-prefixed strings) as key/value pairs: strings
    // without "=" are skipped, later keys win, an empty or cut string ends it.
    static std::map<std::string, std::string> parseTxt(std::span<const std::uint8_t> record);

private:
    using Clock = std::chrono::steady_clock;
    struct Box;

    static std::optional<BonjourService> resolve(dnssd::Connection& connection, const dnssd::Found& service,
                                                 const std::function<bool()>& cancelled);
    static void wait(dnssd::Connection& connection, Clock::time_point deadline,
                     const std::function<bool()>& cancelled, const std::function<bool()>& done);

    static inline std::atomic<std::int32_t> lastErrorValue{0};
};

}  // namespace tw

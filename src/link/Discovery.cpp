/*
 * Browses for peer services in two phases over one daemon connection: it first gathers reports for
 * the whole window, then resolves each distinct service in turn to a host, port, TXT map and
 * address. The callbacks write into a Box on the caller's stack, and wait drives the connection
 * until the result is there or time runs out. Each operation is therefore ended before its results
 * are used. Overlapping calls share only the atomic error code.
 */
#include "link/Discovery.h"

#include <algorithm>
#include <set>
#include <tuple>

#include "platform/Dnssd.h"
#include "platform/Unicode.h"

namespace tw {
namespace {

constexpr auto resolveLimit = std::chrono::milliseconds(1500);
constexpr auto addressLimit = std::chrono::milliseconds(1500);
constexpr long longestSliceMs = 100;

bool isCancelled(const std::function<bool()>& cancelled) {
    return cancelled && cancelled();
}

// Invalid UTF-8 sequences become U+FFFD, one per maximal bad subpart.
std::string decodeUtf8(std::span<const std::uint8_t> bytes) {
    return unicode::repairedUtf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace

// What the daemon's replies leave behind for one browse or one resolve.
struct Discovery::Box {
    std::vector<dnssd::Found> found;
    std::string host;
    int port = 0;
    std::map<std::string, std::string> txt;
    bool resolved = false;
    std::string address;
    std::int32_t error = 0;
};

std::optional<std::string> BonjourService::txtValue(std::string_view key) const {
    auto it = txt.find(std::string(key));
    return it == txt.end() ? std::nullopt : std::optional(it->second);
}

std::vector<BonjourService> Discovery::browse(int waitMs, const std::function<bool()>& cancelled) {
    Box box;
    auto onBrowse = [&box](dnssd::Error code, const dnssd::Found* added) {
        // The latest error replaces an earlier one, and services already found are kept.
        if (code != 0) {
            box.error = code;
        } else if (added) {
            box.found.push_back(*added);
        }
    };
    dnssd::Error error = 0;
    auto connection = dnssd::Connection::open(&error);
    auto browsing = connection ? dnssd::Browse::start(*connection, serviceType, onBrowse, &error) : nullptr;
    if (!browsing) {
        lastErrorValue.store(error);
        return {};
    }
    // A negative window counts as zero, which ends the wait before the connection is processed
    // even once.
    wait(*connection, Clock::now() + std::chrono::milliseconds(std::max(waitMs, 0)), cancelled, {});
    // Resolving processes the same connection again, so a browse still running could append to
    // box.found while the loop below walks it.
    browsing.reset();
    lastErrorValue.store(box.error);

    std::vector<BonjourService> answer;
    std::set<std::tuple<std::string, std::string, std::string>> seen;
    for (const auto& service : box.found) {
        // Cancelling skips the services still to come but keeps the answers already collected.
        if (isCancelled(cancelled)) continue;
        // The same instance on another interface is the same service: the first report wins.
        if (!seen.emplace(service.name, service.type, service.domain).second) continue;
        if (auto resolved = resolve(*connection, service, cancelled)) answer.push_back(std::move(*resolved));
    }
    return answer;
}

// Takes up to two waits of 1.5 seconds, so one silent service can hold browse about 3 seconds
// beyond its window. Without a resolve answer there is no service; without an address the service
// is still returned, its address empty.
std::optional<BonjourService> Discovery::resolve(dnssd::Connection& connection, const dnssd::Found& service,
                                                 const std::function<bool()>& cancelled) {
    Box box;
    auto resolving = dnssd::Resolve::start(
        connection, service,
        [&box](const dnssd::Resolved& answer) {
            box.host = answer.host;
            box.port = answer.port;
            box.txt = parseTxt(answer.txt);
            box.resolved = true;
        },
        nullptr);
    if (!resolving) return std::nullopt;
    wait(connection, Clock::now() + resolveLimit, cancelled, [&box] { return box.resolved; });
    resolving.reset();
    if (!box.resolved) return std::nullopt;

    auto lookup = dnssd::AddressLookup::start(
        connection, service.interface, box.host,
        [&box](const std::string& address) { box.address = address; }, nullptr);
    if (lookup) {
        wait(connection, Clock::now() + addressLimit, cancelled, [&box] { return !box.address.empty(); });
        lookup.reset();
    }
    return BonjourService{service.name, box.host, box.address, box.port, box.txt};
}

// Returns nothing about why it ended: callers look at their Box instead, so a result that arrived
// before a timeout, a cancel or a connection error still counts.
void Discovery::wait(dnssd::Connection& connection, Clock::time_point deadline,
                     const std::function<bool()>& cancelled, const std::function<bool()>& done) {
    for (;;) {
        if ((done && done()) || isCancelled(cancelled)) return;
        auto remaining = deadline - Clock::now();
        if (remaining <= Clock::duration::zero()) return;
        long wholeMs = std::chrono::duration_cast<std::chrono::milliseconds>(remaining).count();
        // Short slices let a cancel be noticed: 250 ms left gives waits of at most 100, 100 and 50
        // ms. A rest below one millisecond truncates to 0 and is raised to 1.
        int slice = static_cast<int>(std::clamp<long>(wholeMs, 1, longestSliceMs));
        if (connection.process(slice) != 0) return;
    }
}

std::map<std::string, std::string> Discovery::parseTxt(std::span<const std::uint8_t> record) {
    std::map<std::string, std::string> pairs;
    std::size_t offset = 0;
    while (offset < record.size()) {
        std::size_t length = record[offset];
        // The length byte plus its text must fit in the record. For the bytes 3, "a=b" the check
        // is 0 + 1 + 3 against 4, which passes; with the last byte missing, 4 exceeds 3 and
        // parsing stops.
        if (length == 0 || offset + 1 + length > record.size()) break;
        std::string text = decodeUtf8(record.subspan(offset + 1, length));
        offset += 1 + length;
        // Only the first "=" separates, so "k=a=b" gives the key "k" and the value "a=b".
        auto equals = text.find('=');
        if (equals == std::string::npos) continue;
        pairs[text.substr(0, equals)] = text.substr(equals + 1);
    }
    return pairs;
}

}  // namespace tw

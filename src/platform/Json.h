#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// Our layer over nlohmann-json: parsing and writing never throw, and the
// lenient readers every part of the system uses to take values out of an
// object. Objects keep their keys sorted, so a dump is deterministic.
namespace tw {

using Json = nlohmann::json;

// Any JSON value; nullopt when the text is not JSON.
std::optional<Json> parseJson(std::string_view text);

// A JSON object; nullopt when the text is not JSON or not an object at the top.
std::optional<Json> parseJsonObject(std::string_view text);

// Compact text; nullopt when a string inside is not valid UTF-8.
std::optional<std::string> dumpJson(const Json& value);

// The readers take an optional object: nullptr (or a non-object) reads as empty.

// The value when it is a string, else the default.
std::string jsonString(const Json* object, std::string_view key, std::string_view fallback);

// The value when it is a number and not a boolean, as a 64-bit integer (a
// fraction is cut toward zero); out of the Int64 range, or any other type, the default.
std::int64_t jsonInt(const Json* object, std::string_view key, std::int64_t fallback);

// The value's truth when it is a boolean or a number, else false.
bool jsonBool(const Json* object, std::string_view key);

// The same three readers for a value already in hand, as a streamed record hands its members over.
std::string jsonStringValue(const Json& value, std::string_view fallback);
std::int64_t jsonIntValue(const Json& value, std::int64_t fallback);
bool jsonBoolValue(const Json& value);

// The error code of a reply: "connection" without a reply, else the "error"
// string, else "" (success).
std::string jsonError(const Json* reply);

inline std::string jsonString(const Json& object, std::string_view key, std::string_view fallback) {
    return jsonString(&object, key, fallback);
}
inline std::int64_t jsonInt(const Json& object, std::string_view key, std::int64_t fallback) {
    return jsonInt(&object, key, fallback);
}
inline bool jsonBool(const Json& object, std::string_view key) {
    return jsonBool(&object, key);
}
inline std::string jsonError(const std::optional<Json>& reply) {
    return jsonError(reply ? &*reply : nullptr);
}

}  // namespace tw

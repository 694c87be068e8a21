/*
 * Parses and writes JSON text, turning the library's parse and encoding errors into nullopt, and
 * reads single values leniently. Text first passes a plain scan of its nesting, before the parser
 * builds anything from it. The keyed readers look a member up and hand it to the value readers,
 * which answer a missing, mistyped or out-of-range value with the fallback, or with false for
 * booleans. No state is kept between calls.
 */
#include "platform/Json.h"

#include <cmath>
#include <limits>

namespace tw {
namespace {

// A null object, a non-object and a missing key all give nullptr, so the keyed readers need one
// test. The pointer leads into the object and is good only while that member stands.
const Json* member(const Json* object, std::string_view key) {
    if (!object || !object->is_object()) return nullptr;
    auto it = object->find(key);
    return it == object->end() ? nullptr : &*it;
}

// Deeper nesting than any message or file of the system uses; nlohmann
// copies and compares recursively, so a peer must not hand us more.
constexpr int maxDepth = 64;

// Counts open brackets outside strings and leaves validity to the parser. Escapes are followed so
// that an escaped quote does not end a string and let its brackets be counted.
bool nestedTooDeep(std::string_view text) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // Depth 64 still passes; the 65th open bracket is refused.
            if (++depth > maxDepth) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

}  // namespace

std::optional<Json> parseJson(std::string_view text) {
    if (nestedTooDeep(text)) return std::nullopt;
    // With exceptions switched off, bad text yields a discarded value, which must be tested for
    // before use.
    Json value = Json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

std::optional<Json> parseJsonObject(std::string_view text) {
    auto value = parseJson(text);
    if (!value || !value->is_object()) return std::nullopt;
    return value;
}

std::optional<std::string> dumpJson(const Json& value) {
    try {
        return value.dump();
    } catch (const Json::exception&) {
        return std::nullopt;  // a string that is not valid UTF-8
    }
}

std::string jsonStringValue(const Json& value, std::string_view fallback) {
    if (!value.is_string()) return std::string(fallback);
    return value.get_ref<const std::string&>();
}

std::int64_t jsonIntValue(const Json& value, std::int64_t fallback) {
    // is_number_integer() is true for unsigned numbers too; those go on to the range test below.
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        auto u = value.get<std::uint64_t>();
        return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? fallback
                   : static_cast<std::int64_t>(u);
    }
    if (value.is_number_float()) {
        // Cut toward zero before the range test: 2.9 gives 2 and -2.9 gives -2. NaN fails both
        // comparisons and so takes the fallback.
        double d = std::trunc(value.get<double>());
        // 2^63 is exactly representable; everything in [-2^63, 2^63) converts safely.
        if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return fallback;
        return static_cast<std::int64_t>(d);
    }
    return fallback;
}

bool jsonBoolValue(const Json& value) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number_integer()) return value.get<std::int64_t>() != 0;
    if (value.is_number_float()) return value.get<double>() != 0.0;
    return false;
}

std::string jsonString(const Json* object, std::string_view key, std::string_view fallback) {
    const Json* value = member(object, key);
    return value ? jsonStringValue(*value, fallback) : std::string(fallback);
}

std::int64_t jsonInt(const Json* object, std::string_view key, std::int64_t fallback) {
    const Json* value = member(object, key);
    return value ? jsonIntValue(*value, fallback) : fallback;
}

bool jsonBool(const Json* object, std::string_view key) {
    const Json* value = member(object, key);
    return value && jsonBoolValue(*value);
}

std::string jsonError(const Json* reply) {
    if (!reply) return "connection";
    return jsonString(reply, "error", "");
}

}  // namespace tw

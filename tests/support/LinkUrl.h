#pragma once

#include <regex>
#include <string>

#include "platform/Base64.h"
#include "platform/Bytes.h"

namespace tw::test {

// The secret of a link URL as the phone reads it.
inline Bytes secretOf(const std::string& url) {
    std::smatch found;
    if (!std::regex_search(url, found, std::regex("&s=([A-Za-z0-9_-]{43})&"))) return {};
    std::string text = found[1];
    for (char& c : text) {
        if (c == '-') c = '+';
        if (c == '_') c = '/';
    }
    return base64Decode(text + "=").value_or(Bytes{});
}

}  // namespace tw::test

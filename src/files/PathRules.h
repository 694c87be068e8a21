#pragma once

#include <string>
#include <string_view>

// The rules every layer applies to relative paths: "/"-separated, checked
// before use, and keyed by their NFC form.
namespace tw {

// True for a relative "/"-separated path whose every component is a real name:
// not empty, ".", "..", and no NUL byte anywhere. Peer paths that fail are not used.
bool isSafeRelativePath(std::string_view path);

// The NFC form of a path: the key of every listing and base.
std::string normalKey(std::string_view text);

// The text after the last "/"; all of it when there is none.
std::string lastPart(std::string_view path);

// The text before the last "/"; empty when there is none.
std::string parentPart(std::string_view path);

}  // namespace tw

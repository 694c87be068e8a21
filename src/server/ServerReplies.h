#pragma once

#include <string_view>

#include "link/PeerLink.h"
#include "platform/Json.h"

// How the server answers a request.
namespace tw::replies {

// The text of the failure reply sent in place of one too large for a message.
inline constexpr std::string_view tooLargeText = "too large";

// {"error": code, "message": text, or the code when the text is empty}.
Json error(std::string_view code, std::string_view text = {});
// Sends one reply; one too large for a message goes as a failure reply instead.
bool send(PeerLink& link, const Json& object);
// The same for a reply already written as its text.
bool sendText(PeerLink& link, std::string_view text);

}  // namespace tw::replies

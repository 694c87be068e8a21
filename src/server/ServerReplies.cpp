#include "server/ServerReplies.h"

#include "link/Requests.h"

namespace tw::replies {

Json error(std::string_view code, std::string_view text) {
    return requests::errorReply(code, text);
}

bool send(PeerLink& link, const Json& object) {
    auto text = dumpJson(object);
    return text && sendText(link, *text);
}

bool sendText(PeerLink& link, std::string_view text) {
    // The kind byte and the seal's tag travel in the same frame.
    if (text.size() > PeerLink::messageFrameLimit - 1 - crypto::tagSize)
        return send(link, error(requests::code::failed, tooLargeText));
    return link.sendMessage(PeerLink::Kind::response, byteSpan(text));
}

}  // namespace tw::replies

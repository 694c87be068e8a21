#pragma once

#include <cstddef>
#include <string_view>

// The names both ends of a link and the service records agree on. A name
// changed here changes the protocol.
namespace tw::wire {

// The "op" of each request.
namespace op {
inline constexpr std::string_view tree = "tree";
inline constexpr std::string_view read = "read";
inline constexpr std::string_view write = "write";
inline constexpr std::string_view mkdir = "mkdir";
inline constexpr std::string_view move = "move";
inline constexpr std::string_view remove = "delete";
inline constexpr std::string_view info = "info";
inline constexpr std::string_view folders = "folders";
inline constexpr std::string_view locate = "locate";
inline constexpr std::string_view plan = "plan";
inline constexpr std::string_view changed = "changed";
inline constexpr std::string_view pairs = "pairs";
inline constexpr std::string_view recover = "recover";
inline constexpr std::string_view bye = "bye";
}  // namespace op

// Keys of requests, replies, and the hello and welcome objects.
namespace key {
inline constexpr std::string_view op = "op";
inline constexpr std::string_view path = "path";
inline constexpr std::string_view to = "to";
inline constexpr std::string_view offset = "offset";
inline constexpr std::string_view size = "size";
inline constexpr std::string_view time = "m";  // modification time, ms since 1970
inline constexpr std::string_view node = "i";  // an item's node id
inline constexpr std::string_view resume = "resume";
inline constexpr std::string_view ready = "ready";
inline constexpr std::string_view ok = "ok";
inline constexpr std::string_view error = "error";
inline constexpr std::string_view message = "message";
inline constexpr std::string_view bin = "bin";  // where a delete went
inline constexpr std::string_view free = "free";
inline constexpr std::string_view id = "id";
inline constexpr std::string_view items = "items";  // item list of a "tree" reply
inline constexpr std::string_view folders = "folders";
inline constexpr std::string_view name = "name";
inline constexpr std::string_view depth = "depth";
inline constexpr std::string_view more = "more";
inline constexpr std::string_view peer = "peer";
inline constexpr std::string_view files = "files";
inline constexpr std::string_view bytes = "bytes";  // byte count of a "plan" request
inline constexpr std::string_view confirm = "confirm";
inline constexpr std::string_view main = "main";
inline constexpr std::string_view model = "model";
inline constexpr std::string_view app = "app";
inline constexpr std::string_view publicKey = "key";
inline constexpr std::string_view port = "port";
inline constexpr std::string_view recovery = "recovery";
inline constexpr std::string_view recoveryTarget = "recoveryTarget";
}  // namespace key

// Members of one item of a "tree" reply.
namespace treeItem {
inline constexpr std::string_view path = "p";
inline constexpr std::string_view dir = "d";
inline constexpr std::string_view size = "s";
inline constexpr std::string_view time = "m";
inline constexpr std::string_view node = "i";
inline constexpr std::string_view busy = "b";  // a browser-style download of the file is in progress
}  // namespace treeItem

// Values with a meaning of their own.
inline constexpr std::string_view networkBin = "network";       // "bin" of a delete to a network trash
inline constexpr std::string_view recoveryToFolder = "folder";  // "recoveryTarget" of a welcome
inline constexpr std::string_view computerModel = "Mac";        // "model" this computer sends

// TXT record keys of the peer service.
namespace txt {
inline constexpr std::string_view version = "v";
inline constexpr std::string_view id = "id";  // the first idDigits of the party's id
inline constexpr std::string_view kind = "k";
inline constexpr std::string_view name = "n";
inline constexpr std::string_view model = "m";
inline constexpr std::string_view asks = "r";  // "1": the device asks for an exchange
inline constexpr std::string_view tag = "p";   // a phone waiting for its first link: its link's tag
}  // namespace txt
inline constexpr std::string_view computerKind = "pc";  // TXT "k" of a computer

// How many leading digits of a party's id its TXT "id" carries.
inline constexpr std::size_t idDigits = 16;

// The ports a computer's peer server tries, in order.
inline constexpr int firstPort = 52611;
inline constexpr int lastPort = 52630;

}  // namespace tw::wire

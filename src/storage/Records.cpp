/*
 * Decides when two shared folders, phones or pairs count as equal, and works out the title a phone
 * goes by. The comparisons pass their text fields through one Unicode-aware test, so two encodings
 * of the same accented name match, while the other fields must be equal by their own comparison.
 * The title falls back step by step from a custom one through the phone's name to a table of
 * models, and ends in a fixed word, so it does not come out empty.
 */
#include "storage/Records.h"

#include <algorithm>
#include <array>
#include <utility>

#include "platform/Unicode.h"

namespace tw {
namespace {

bool isAscii(std::string_view text) {
    // Where char is signed, a byte of 0x80 or above is negative and would pass as ASCII without
    // the cast. Empty text counts as ASCII.
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Identifier = marketing name; several identifiers share one name.
constexpr std::array<std::pair<std::string_view, std::string_view>, 90> models{{
    {"iPhone8,1", "iPhone 6s"},
    {"iPhone8,2", "iPhone 6s Plus"},
    {"iPhone8,4", "iPhone SE (1st generation)"},
    {"iPhone9,1", "iPhone 7"},
    {"iPhone9,3", "iPhone 7"},
    {"iPhone9,2", "iPhone 7 Plus"},
    {"iPhone9,4", "iPhone 7 Plus"},
    {"iPhone10,1", "iPhone 8"},
    {"iPhone10,4", "iPhone 8"},
    {"iPhone10,2", "iPhone 8 Plus"},
    {"iPhone10,5", "iPhone 8 Plus"},
    {"iPhone10,3", "iPhone X"},
    {"iPhone10,6", "iPhone X"},
    {"iPhone11,2", "iPhone XS"},
    {"iPhone11,4", "iPhone XS Max"},
    {"iPhone11,6", "iPhone XS Max"},
    {"iPhone11,8", "iPhone XR"},
    {"iPhone12,1", "iPhone 11"},
    {"iPhone12,3", "iPhone 11 Pro"},
    {"iPhone12,5", "iPhone 11 Pro Max"},
    {"iPhone12,8", "iPhone SE (2nd generation)"},
    {"iPhone13,1", "iPhone 12 mini"},
    {"iPhone13,2", "iPhone 12"},
    {"iPhone13,3", "iPhone 12 Pro"},
    {"iPhone13,4", "iPhone 12 Pro Max"},
    {"iPhone14,2", "iPhone 13 Pro"},
    {"iPhone14,3", "iPhone 13 Pro Max"},
    {"iPhone14,4", "iPhone 13 mini"},
    {"iPhone14,5", "iPhone 13"},
    {"iPhone14,6", "iPhone SE (3rd generation)"},
    {"iPhone14,7", "iPhone 14"},
    {"iPhone14,8", "iPhone 14 Plus"},
    {"iPhone15,2", "iPhone 14 Pro"},
    {"iPhone15,3", "iPhone 14 Pro Max"},
    {"iPhone15,4", "iPhone 15"},
    {"iPhone15,5", "iPhone 15 Plus"},
    {"iPhone16,1", "iPhone 15 Pro"},
    {"iPhone16,2", "iPhone 15 Pro Max"},
    {"iPhone17,1", "iPhone 16 Pro"},
    {"iPhone17,2", "iPhone 16 Pro Max"},
    {"iPhone17,3", "iPhone 16"},
    {"iPhone17,4", "iPhone 16 Plus"},
    {"iPhone17,5", "iPhone 16e"},
    {"iPhone18,1", "iPhone 17 Pro"},
    {"iPhone18,2", "iPhone 17 Pro Max"},
    {"iPhone18,3", "iPhone 17"},
    {"iPhone18,4", "iPhone Air"},
    {"iPhone18,5", "iPhone 17e"},
    {"iPhone19,2", "iPhone 18 Pro"},
    {"iPhone19,3", "iPhone 18 Pro Max"},
    {"iPhone19,4", "iPhone Duo"},
    {"iPad5,1", "iPad mini 4"},
    {"iPad5,4", "iPad Air 2"},
    {"iPad6,4", "iPad Pro (9.7-inch)"},
    {"iPad6,8", "iPad Pro (12.9-inch) (1st generation)"},
    {"iPad6,12", "iPad (5th generation)"},
    {"iPad7,1", "iPad Pro (12.9-inch) (2nd generation)"},
    {"iPad7,3", "iPad Pro (10.5-inch)"},
    {"iPad7,6", "iPad (6th generation)"},
    {"iPad7,12", "iPad (7th generation)"},
    {"iPad8,1", "iPad Pro (11-inch) (1st generation)"},
    {"iPad8,5", "iPad Pro (12.9-inch) (3rd generation)"},
    {"iPad8,9", "iPad Pro (11-inch) (2nd generation)"},
    {"iPad8,12", "iPad Pro (12.9-inch) (4th generation)"},
    {"iPad11,1", "iPad mini (5th generation)"},
    {"iPad11,3", "iPad Air (3rd generation)"},
    {"iPad11,7", "iPad (8th generation)"},
    {"iPad12,2", "iPad (9th generation)"},
    {"iPad13,2", "iPad Air (4th generation)"},
    {"iPad13,5", "iPad Pro (11-inch) (3rd generation)"},
    {"iPad13,10", "iPad Pro (12.9-inch) (5th generation)"},
    {"iPad13,17", "iPad Air (5th generation)"},
    {"iPad13,18", "iPad (10th generation)"},
    {"iPad14,1", "iPad mini (6th generation)"},
    {"iPad14,3", "iPad Pro (11-inch) (4th generation)"},
    {"iPad14,4", "iPad Pro (11-inch) (4th generation)"},
    {"iPad14,5", "iPad Pro (12.9-inch) (6th generation)"},
    {"iPad14,9", "iPad Air 11-inch (M2)"},
    {"iPad14,11", "iPad Air 13-inch (M2)"},
    {"iPad15,3", "iPad Air 11-inch (M3)"},
    {"iPad15,5", "iPad Air 13-inch (M3)"},
    {"iPad15,7", "iPad (A16)"},
    {"iPad16,2", "iPad mini (A17 Pro)"},
    {"iPad16,4", "iPad Pro 11-inch (M4)"},
    {"iPad16,6", "iPad Pro 13-inch (M4)"},
    {"iPad16,9", "iPad Air 11-inch (M4)"},
    {"iPad16,11", "iPad Air 13-inch (M4)"},
    {"iPad17,2", "iPad Pro 11-inch (M5)"},
    {"iPad17,4", "iPad Pro 13-inch (M5)"},
    {"iPad19,2", "iPad mini (A20 Pro)"},
}};

}  // namespace

// ASCII text is already in NFC, so the common case needs no normalization.
bool sameText(std::string_view a, std::string_view b) {
    // Identical bytes need no normalization, whatever they hold.
    if (a == b) return true;
    // Both have to be ASCII for this shortcut: a few other characters normalize to ASCII, such as
    // the Kelvin sign U+212A, which becomes a plain K.
    if (isAscii(a) && isAscii(b)) return false;
    // An é stored as U+00E9 equals an e followed by U+0301 here, as both normalize to U+00E9.
    // Letter case still counts: "A" and "a" differ.
    return unicode::nfc(a) == unicode::nfc(b);
}

// Equal folders may still differ in bytes, since path and peer can be composed differently; the id
// has to match as it stands.
bool operator==(const SharedFolder& a, const SharedFolder& b) {
    return sameText(a.path, b.path) && sameText(a.peer, b.peer) && a.id == b.id;
}

// A field added to the struct has to be added here by hand, or two phones that differ just in that
// field would compare as equal. The key is compared exactly, without normalization.
bool operator==(const Phone& a, const Phone& b) {
    return sameText(a.id, b.id) && sameText(a.name, b.name) && sameText(a.custom, b.custom) &&
           sameText(a.model, b.model) && a.key == b.key && sameText(a.host, b.host) && a.port == b.port &&
           a.computer == b.computer && a.shared == b.shared;
}

// Paths are compared as text, with nothing looked up on disk: two routes to one folder, or names
// that differ in case, make different pairs.
bool operator==(const Pair& a, const Pair& b) {
    return sameText(a.id, b.id) && sameText(a.phoneId, b.phoneId) && sameText(a.phonePath, b.phonePath) &&
           sameText(a.phoneTitle, b.phoneTitle) && a.phoneFolder == b.phoneFolder &&
           sameText(a.localPath, b.localPath) && a.allowDeletes == b.allowDeletes;
}

std::string phoneTitle(const Phone& phone) {
    // A custom title wins over everything below, even when it is just "iPhone".
    if (!phone.custom.empty()) return phone.custom;
    if (!phone.name.empty()) {
        std::string lower = unicode::lowercased(phone.name);
        // A bare "iPhone" or "iPad" in any letter case says too little to tell devices apart, so
        // the model is tried instead. The whole name has to match: "iPhone 2" is returned as it
        // is.
        if (lower != "iphone" && lower != "ipad") return phone.name;
    }
    // A phone named "iPhone" with model "iPhone14,5" becomes "iPhone 13".
    std::string marketing = modelName(phone.model);
    if (!marketing.empty()) return marketing;
    // By now the name is either empty or one of the two generic words, which keeps the case it
    // came in.
    std::string base = phone.name.empty() ? "iPhone" : phone.name;
    if (phone.model.empty()) return base;
    // An identifier the table lacks is shown raw, so the name "iPad" with model "iPad99,1" gives
    // "iPad (iPad99,1)".
    return base + " (" + phone.model + ")";
}

// The name has to come from the table, as the numbers do not line up: "iPhone13,2" is an iPhone
// 12. Several identifiers share a name, so a name cannot be turned back into one identifier.
std::string modelName(std::string_view identifier) {
    // The match is exact, letter case included, and a plain scan is enough for a table this short.
    for (const auto& [id, name] : models)
        if (id == identifier) return std::string(name);
    // Empty means unknown, which sends the title on to its raw form; an empty identifier ends up
    // here too.
    return "";
}

}  // namespace tw

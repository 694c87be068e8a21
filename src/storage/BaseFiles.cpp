#include <utility>

#include "platform/AtomicFile.h"
#include "platform/Json.h"
#include "platform/JsonRecords.h"
#include "storage/Store.h"

namespace tw {
namespace {

// One member of a stored entry; a repeated key counts by its last value.
void readMember(BaseEntry& entry, std::string_view key, const Json& value) {
    if (key == "d")
        entry.dir = jsonBoolValue(value);
    else if (key == "pp")
        entry.phonePath = jsonStringValue(value, "");
    else if (key == "lp")
        entry.localPath = jsonStringValue(value, "");
    else if (key == "ps")
        entry.phoneSize = jsonIntValue(value, 0);
    else if (key == "pm")
        entry.phoneTime = jsonIntValue(value, 0);
    else if (key == "ls")
        entry.localSize = jsonIntValue(value, 0);
    else if (key == "lm")
        entry.localTime = jsonIntValue(value, 0);
    else if (key == "pi")
        entry.phoneNode = jsonIntValue(value, 0);
    else if (key == "ln")
        entry.localNode = jsonIntValue(value, 0);
}

// One entry as the dump of its object writes it; false when a path is not valid UTF-8.
bool appendEntry(std::string& out, const BaseEntry& entry) {
    out += '{';
    appendJsonBool(out, "d", entry.dir);
    appendJsonInt(out, "lm", entry.localTime);
    appendJsonInt(out, "ln", entry.localNode);
    if (!appendJsonString(out, "lp", entry.localPath)) return false;
    appendJsonInt(out, "ls", entry.localSize);
    appendJsonInt(out, "pi", entry.phoneNode);
    appendJsonInt(out, "pm", entry.phoneTime);
    if (!appendJsonString(out, "pp", entry.phonePath)) return false;
    appendJsonInt(out, "ps", entry.phoneSize);
    out += '}';
    return true;
}

// The bytes of a base; nullopt when a path cannot be written. `same` tells
// that they equal `known`, and they are then left empty: an unchanged base
// costs no second copy of its text.
std::optional<std::string> baseBytes(const Base& base, const std::string* known, bool& same) {
    std::string bytes;
    bool agreeing = known != nullptr;
    std::size_t agreed = 0;  // how much of `known` the bytes so far repeat; not copied while agreeing
    auto add = [&](std::string_view text) {
        if (agreeing) {
            if (known->compare(agreed, text.size(), text) == 0) {
                agreed += text.size();
                return;
            }
            agreeing = false;
            bytes.assign(*known, 0, agreed);
        }
        bytes += text;
    };
    add("[");
    std::string piece;
    for (const auto& [key, entry] : base) {
        piece.assign(piece.empty() ? "" : ",");
        if (!appendEntry(piece, entry)) return std::nullopt;
        add(piece);
    }
    add("]");
    same = agreeing && agreed == known->size();
    if (agreeing && !same) bytes.assign(*known, 0, agreed);
    return bytes;
}

}  // namespace

std::optional<std::filesystem::path> Store::baseFile(std::string_view pairId) const {
    // A pair id read from the settings file must not lead out of "state".
    if (pairId.find('/') != std::string_view::npos || pairId.find('\0') != std::string_view::npos)
        return std::nullopt;
    return folderValue / "state" / (std::string(pairId) + ".json");
}

Base Store::loadBase(std::string_view pairId) {
    auto file = baseFile(pairId);
    auto bytes = file ? readWholeFile(*file) : std::nullopt;
    Base base;
    // Read entry by entry as the text is parsed: a large base never stands in memory as a whole document.
    BaseEntry entry;
    bool allObjects = true;
    JsonRecordSink sink;
    sink.begin = [&] { base.clear(); };
    sink.member = [&](std::string_view key, Json&& value) { readMember(entry, key, value); };
    sink.end = [&] {
        // The later of two entries with one key wins.
        std::string key = normalKey(entry.phonePath);
        base.insert_or_assign(std::move(key), std::exchange(entry, BaseEntry()));
    };
    sink.notRecord = [&] { allObjects = false; };
    const bool array = bytes && parseJsonRecords(*bytes, "", sink);
    {
        std::lock_guard held(lock);
        if (bytes) {
            lastState.insert_or_assign(std::string(pairId),
                                       std::make_shared<const std::string>(std::move(*bytes)));
        } else if (auto it = lastState.find(pairId); it != lastState.end()) {
            lastState.erase(it);
        }
    }
    if (!array || !allObjects) return {};
    return base;
}

void Store::saveBase(std::string_view pairId, const Base& base) {
    // The map iterates in ascending key order, so one base always gives the same bytes.
    std::shared_ptr<const std::string> known;
    {
        std::lock_guard held(lock);
        if (auto it = lastState.find(pairId); it != lastState.end()) known = it->second;
    }
    bool same = false;
    auto bytes = baseBytes(base, known.get(), same);
    if (!bytes || same) return;
    auto file = baseFile(pairId);
    if (!file || !writeFileAtomically(*file, *bytes)) return;
    std::lock_guard held(lock);
    lastState.insert_or_assign(std::string(pairId), std::make_shared<const std::string>(std::move(*bytes)));
}

}  // namespace tw

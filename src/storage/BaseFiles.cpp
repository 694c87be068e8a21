#include "platform/AtomicFile.h"
#include "platform/Json.h"
#include "storage/Store.h"

namespace tw {
namespace {

BaseEntry readEntry(const Json& object) {
    BaseEntry entry;
    entry.dir = jsonBool(object, "d");
    entry.phonePath = jsonString(object, "pp", "");
    entry.localPath = jsonString(object, "lp", "");
    entry.phoneSize = jsonInt(object, "ps", 0);
    entry.phoneTime = jsonInt(object, "pm", 0);
    entry.localSize = jsonInt(object, "ls", 0);
    entry.localTime = jsonInt(object, "lm", 0);
    entry.phoneNode = jsonInt(object, "pi", 0);
    entry.localNode = jsonInt(object, "ln", 0);
    return entry;
}

Json entryObject(const BaseEntry& entry) {
    return {{"d", entry.dir},        {"pp", entry.phonePath}, {"lp", entry.localPath},
            {"ps", entry.phoneSize}, {"pm", entry.phoneTime}, {"ls", entry.localSize},
            {"lm", entry.localTime}, {"pi", entry.phoneNode}, {"ln", entry.localNode}};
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
    // Read element by element: a large base never stands in memory as a whole document.
    bool allObjects = true;
    const bool array = bytes && parseJsonArray(*bytes, [&](Json&& element) {
                           if (!element.is_object()) allObjects = false;
                           if (!allObjects) return;
                           BaseEntry entry = readEntry(element);
                           // The later of two entries with one key wins.
                           base.insert_or_assign(normalKey(entry.phonePath), std::move(entry));
                       });
    {
        std::lock_guard held(lock);
        if (bytes) {
            lastState.insert_or_assign(std::string(pairId), std::move(*bytes));
        } else if (auto it = lastState.find(pairId); it != lastState.end()) {
            lastState.erase(it);
        }
    }
    if (!array || !allObjects) return {};
    return base;
}

void Store::saveBase(std::string_view pairId, const Base& base) {
    // The map iterates in ascending key order, so one base always gives the same
    // bytes. Entry by entry, these are the bytes of the whole array's dump.
    std::string bytes = "[";
    for (const auto& [key, entry] : base) {
        auto object = dumpJson(entryObject(entry));
        if (!object) return;
        if (bytes.size() > 1) bytes += ',';
        bytes += *object;
    }
    bytes += ']';
    {
        std::lock_guard held(lock);
        auto it = lastState.find(pairId);
        if (it != lastState.end() && it->second == bytes) return;
    }
    auto file = baseFile(pairId);
    if (!file || !writeFileAtomically(*file, bytes)) return;
    std::lock_guard held(lock);
    lastState.insert_or_assign(std::string(pairId), std::move(bytes));
}

}  // namespace tw

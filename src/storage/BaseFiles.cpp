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
    {
        std::lock_guard held(lock);
        if (bytes) {
            lastState.insert_or_assign(std::string(pairId), *bytes);
        } else if (auto it = lastState.find(pairId); it != lastState.end()) {
            lastState.erase(it);
        }
    }
    Base base;
    if (!bytes) return base;
    auto json = parseJson(*bytes);
    if (!json || !json->is_array()) return base;
    for (const Json& element : *json)
        if (!element.is_object()) return base;
    for (const Json& element : *json) {
        BaseEntry entry = readEntry(element);
        // The later of two entries with one key wins.
        base.insert_or_assign(normalKey(entry.phonePath), std::move(entry));
    }
    return base;
}

void Store::saveBase(std::string_view pairId, const Base& base) {
    // The map iterates in ascending key order, so one base always gives the same bytes.
    Json array = Json::array();
    for (const auto& [key, entry] : base) array.push_back(entryObject(entry));
    auto bytes = dumpJson(array);
    if (!bytes) return;
    {
        std::lock_guard held(lock);
        auto it = lastState.find(pairId);
        if (it != lastState.end() && it->second == *bytes) return;
    }
    auto file = baseFile(pairId);
    if (!file || !writeFileAtomically(*file, *bytes)) return;
    std::lock_guard held(lock);
    lastState.insert_or_assign(std::string(pairId), std::move(*bytes));
}

}  // namespace tw

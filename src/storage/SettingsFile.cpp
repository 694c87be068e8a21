#include <cerrno>
#include <climits>
#include <cstdio>
#include <system_error>

#include <fcntl.h>

#include "files/LocalFiles.h"
#include "platform/AtomicFile.h"
#include "platform/Base64.h"
#include "platform/Json.h"
#include "storage/Store.h"

namespace tw {
namespace {

constexpr const char* settingsName = "settings.json";
constexpr const char* unreadableName = "settings.json.unreadable";

// Moves the file to `aside`, or to "aside.2", "aside.3", ... when taken; true
// when it is out of the way (also when it is already gone).
bool moveAside(const std::filesystem::path& file, const std::filesystem::path& aside) {
    for (int n = 1; n < 1000; ++n) {
        std::string target = aside.string() + (n == 1 ? "" : "." + std::to_string(n));
        if (LocalFiles::renameExclusive(AT_FDCWD, file.string(), AT_FDCWD, target)) return true;
        if (errno == ENOENT) return true;
        if (errno != EEXIST) return false;
    }
    return false;
}

// The objects of a list: a value that is not an array is an empty list, and an
// element that is not an object is skipped on its own, not with the whole list.
std::vector<const Json*> objects(const Json& object, const char* key) {
    std::vector<const Json*> out;
    auto it = object.find(key);
    if (it == object.end() || !it->is_array()) return out;
    for (const Json& element : *it)
        if (element.is_object()) out.push_back(&element);
    return out;
}

int readPort(const Json& object) {
    std::int64_t port = jsonInt(object, "port", 0);
    return port < INT_MIN || port > INT_MAX ? 0 : static_cast<int>(port);
}

std::optional<Phone> readPhone(const Json& object) {
    Phone phone;
    phone.id = jsonString(object, "id", "");
    phone.name = jsonString(object, "name", "");
    phone.custom = jsonString(object, "custom", "");
    phone.model = jsonString(object, "model", "");
    auto key = base64Decode(jsonString(object, "key", ""));
    phone.host = jsonString(object, "host", "");
    phone.port = readPort(object);
    phone.computer = jsonString(object, "kind", "") == "pc";
    for (const Json* shared : objects(object, "shared"))
        phone.shared.push_back(
            {jsonString(*shared, "path", ""), jsonString(*shared, "peer", ""), jsonInt(*shared, "id", 0)});
    if (phone.id.empty() || !key || key->size() != 32) return std::nullopt;
    phone.key = std::move(*key);
    return phone;
}

std::optional<Pair> readPair(const Json& object) {
    Pair pair;
    pair.id = jsonString(object, "id", "");
    pair.phoneId = jsonString(object, "phone", "");
    pair.phonePath = jsonString(object, "phonePath", "");
    pair.phoneTitle = jsonString(object, "phoneTitle", "");
    pair.phoneFolder = jsonInt(object, "phoneFolder", 0);
    pair.localPath = jsonString(object, "local", "");
    pair.allowDeletes = 0;
    if (pair.id.empty() || pair.localPath.empty()) return std::nullopt;
    return pair;
}

Json phoneObject(const Phone& phone) {
    Json object = {{"id", phone.id},
                   {"name", phone.name},
                   {"custom", phone.custom},
                   {"model", phone.model},
                   {"key", base64Encode(phone.key)},
                   {"host", phone.host},
                   {"port", phone.port}};
    if (phone.computer) {
        object["kind"] = "pc";
        Json shared = Json::array();
        for (const SharedFolder& folder : phone.shared)
            shared.push_back({{"path", folder.path}, {"peer", folder.peer}, {"id", folder.id}});
        object["shared"] = std::move(shared);
    }
    return object;
}

Json pairObject(const Pair& pair) {
    return {{"id", pair.id},
            {"phone", pair.phoneId},
            {"phonePath", pair.phonePath},
            {"phoneTitle", pair.phoneTitle},
            {"phoneFolder", pair.phoneFolder},
            {"local", pair.localPath}};
}

bool fileExists(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

}  // namespace

std::filesystem::path Store::settingsFile() const {
    return folderValue / settingsName;
}

void Store::load() {
    {
        std::lock_guard file(fileLock);
        // Writes cut short by a killed process; none of this one's runs yet.
        removeLeftoverTemporaries(folderValue);
        removeLeftoverTemporaries(folderValue / "state");
        std::filesystem::path path = settingsFile();
        auto text = readWholeFile(path);
        auto root = text ? parseJsonObject(*text) : std::nullopt;
        // Whatever stands there and cannot be read must not be overwritten by the next save.
        settingsUnreadable = !root && fileExists(path);
        std::lock_guard held(lock);
        phonesValue.clear();
        pairsValue.clear();
        if (root) {
            computerNameValue = jsonString(*root, "computerName", "");
            for (const Json* object : objects(*root, "phones"))
                if (auto phone = readPhone(*object)) phonesValue.push_back(std::move(*phone));
            for (const Json* object : objects(*root, "pairs"))
                if (auto pair = readPair(*object)) pairsValue.push_back(std::move(*pair));
        }
    }
    tellListener();
}

void Store::save() {
    std::optional<std::string> text;
    std::uint64_t version;
    {
        std::lock_guard held(lock);
        Json phones = Json::array();
        for (const Phone& phone : phonesValue) phones.push_back(phoneObject(phone));
        Json pairs = Json::array();
        for (const Pair& pair : pairsValue) pairs.push_back(pairObject(pair));
        Json root = {
            {"computerName", computerNameValue}, {"phones", std::move(phones)}, {"pairs", std::move(pairs)}};
        text = dumpJson(root);
        version = ++settingsVersion;
    }
    if (!text) return;
    // Written outside the records' lock, so that readers never wait for the disk.
    std::lock_guard file(fileLock);
    if (version < writtenVersion) return;  // a later state is on disk already
    std::filesystem::path path = settingsFile();
    if (settingsUnreadable) {
        // Keep the unreadable file for the user, never over an earlier one; without that, no save at all.
        if (!moveAside(path, folderValue / unreadableName)) return;
        settingsUnreadable = false;
    }
    if (writeFileAtomically(path, *text)) writtenVersion = version;
}

}  // namespace tw

/*
 * Fetches a device's folders by borrowing the engine's link, sending one request and checking the
 * reply's shape before parsing it. The caller gets either folders or an error text. A request for
 * subfolders fails with a short word such as "busy", one for the top level with a full sentence.
 */
#include "model/FolderListing.h"

#include "sync/ConnectPhone.h"
#include "sync/SyncEngine.h"

namespace tw {

namespace {

QString unreachableText(const Phone& phone, LinkStatus status) {
    if (status == LinkStatus::busy) return QStringLiteral("The iPhone is busy. Try again in a minute.");
    if (status == LinkStatus::notFound)
        return phone.computer
                   ? QStringLiteral(
                         "Computer not found. Twinshelf must be running there, in the same network.")
                   : QStringLiteral(
                         "iPhone not found. Open Twinshelf on the iPhone, it must be on the same network.");
    return QString::fromStdString(PhoneStateText::of(status, phone.computer));
}

FolderListing list(SyncEngine& engine, const Phone& phone, const std::optional<std::string>& path) {
    FolderListing result;
    const bool subfolders = path.has_value();
    // `result` is filled by reference and returned right after, so the callback must have run
    // before withPhone returns.
    engine.withPhone(phone, [&](PeerLink* link, LinkStatus status) {
        if (!link) {
            if (subfolders)
                result.error =
                    status == LinkStatus::busy ? QStringLiteral("busy") : QStringLiteral("not found");
            else
                result.error = unreachableText(phone, status);
            return;
        }
        const auto reply = link->request(requests::foldersRequest(path));
        const auto folders = reply ? foldersOfReply(*reply, subfolders) : std::nullopt;
        // An empty list still counts as an answer: the device has no folders there, and `error`
        // stays empty.
        if (folders)
            result.folders = *folders;
        else
            result.error = subfolders ? QStringLiteral("no answer")
                                      : QStringLiteral("The iPhone did not send its folders.");
    });
    return result;
}

}  // namespace

std::optional<std::vector<PhoneFolder>> foldersOfReply(const Json& reply, bool subfolders) {
    const auto found = reply.find("folders");
    if (found == reply.end() || !found->is_array()) return std::nullopt;
    // One entry that is not an object rejects the whole reply, so the caller reports an error
    // instead of showing a partial list.
    for (const Json& entry : *found)
        if (!entry.is_object()) return std::nullopt;
    std::vector<PhoneFolder> folders = requests::readFolders(reply);
    if (subfolders)
        for (PhoneFolder& folder : folders) folder.depth = 0;
    return folders;
}

FolderLister engineLister(SyncEngine& engine) {
    // The lister keeps a reference, so the engine must outlive it and its copies.
    return [&engine](const Phone& phone, const std::optional<std::string>& path) {
        return list(engine, phone, path);
    };
}

}  // namespace tw

#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "files/LocalFiles.h"
#include "files/PathRules.h"
#include "platform/FileHandle.h"
#include "sync/PairPlan.h"
#include "sync/PairSync.h"

// One run of a pair sync: the working state shared by its three phases
// (listing and renames, plan, execution), which live in separate files.
// Private to the pair sync.
namespace tw {

class PairSync::Run {
public:
    Run(PairSync& sync, PairState& state, Listing& localCache, bool rescan, bool& touchedLocal);

    bool run();

private:
    enum class Copy { done, failed, localChanged };

    // Our partial file of one download, reached through its folder's
    // descriptor so that it is found again when the folder is renamed meanwhile.
    // Which folder an open one is, to tell whether it still stands at its path.
    struct FolderId {
        dev_t device = 0;
        ino_t node = 0;
    };

    struct Partial {
        std::optional<FileHandle> folder;
        std::string name;
        std::int64_t node = 0;  // once whole; the file keeps it when put in place
        int fd() const { return folder ? folder->get() : -1; }
        void remove() const {
            if (folder) ::unlinkat(folder->get(), name.c_str(), 0);
        }
    };

    // One download between its steps: made ready here, carried over some
    // session, put in place here.
    struct Fetch {
        Partial partial;
        std::string folder;  // the target's, relative
        FolderId folderId;   // what the partial's folder was when it was opened
        std::string devicePath;
        std::int64_t size = 0;  // as listed
        std::int64_t time = 0;
        std::int64_t offset = 0;
        std::optional<Json> reply;  // nullopt: the session failed
        std::string error;
        const PeerLink* via = nullptr;  // the session that carried it
    };

    // One upload between its steps: made ready here, looked at and sent over
    // one session (the device takes the look right before the write on the same
    // session as the writer's), settled here.
    struct Send {
        std::string lookPath;        // the device's file looked at, relative
        std::string lookFull;        // the same on the device
        std::optional<Item> listed;  // the device's file as listed there; nullopt: none was
        std::string path;            // where the upload goes, relative
        std::string target;          // the same on the device
        std::string localPath;       // what is sent, relative here
        std::int64_t size = 0;
        std::int64_t time = 0;
        // A session that failed may have put the file there before its answer was lost:
        // the run's own link, going on from it, does not take that file for a change.
        bool again = false;
        bool died = false;            // the session failed
        bool sent = false;            // its bytes went out
        std::optional<Item> changed;  // the device's file, changed since the listing: not sent
        std::optional<Json> reply;
        const PeerLink* via = nullptr;  // the session that carried it
    };

    // Listing phase: nullopt to go on, else the run's result.
    std::optional<bool> list();
    std::optional<bool> listDevice();
    void listLocal();
    void dropBadNames();
    void followDeviceRenames();
    bool followLocalRenames();  // false: the link died

    void plan();

    // Execution phase.
    bool execute();
    void perform(const PairPlan::Action& action);
    void uploadAction(const std::string& key, const Item& item, const Item* listed, const BaseEntry* b);
    void downloadAction(const std::string& key, const Item& item, const Item* listed, std::string target);
    void settleDownload(const std::string& key, const Item& item, const std::string& target, Copy copy,
                        Partial& partial);
    // The download phase over more sessions; false when it is not worth them.
    bool downloadOverSessions();
    // The same for the upload phase.
    bool uploadOverSessions();
    void recordUpload(const std::string& key, const Item& item, const std::string& target, std::int64_t time,
                      std::int64_t node);
    void deletePhone(const std::string& key, const Item& listed);
    void deleteLocal(const std::string& key, const Item& listed);
    void conflict(const std::string& key, const Item& d, const Item& l, const Partial* partial);
    // A file changed on both sides since the last sync to one size and nearly
    // one time is the same file only when its bytes are the same.
    void recordIfSame(const std::string& key, const Item& d, const Item& l);
    // A conflict found while carrying out another action: one more file to copy.
    void lateConflict(const std::string& key, const Item& d, const Item& l, std::int64_t extraBytes,
                      const Partial* partial);
    bool finish();
    // Whether the execution goes on: not once the link died, nor once a stop
    // broke it (the sessions beside it may still be whole): the run then ends
    // as with a dead link.
    bool going();

    // The device's item just before it is replaced or deleted, one request:
    // the item as it stands now when it changed since the listing; nullopt
    // when it did not, is gone, the device cannot tell, or the link died.
    std::optional<Item> changedOnDevice(const std::string& key, const Item& listed);
    std::optional<Item> fileChangedOnDevice(const Item& listed);
    // The device's file at a path as it stands now, one request; nullopt when
    // there is none, the device cannot tell, or the link died.
    std::optional<Item> deviceFileNow(const std::string& path);
    // The same over any session, the device path given whole; `died` when the session failed.
    static std::optional<Item> deviceFileOver(PeerLink& link, const std::string& path,
                                              const std::string& full, bool& died);
    // The same in two steps, for a caller that posts its requests ahead:
    // the look at a device path, and its answer read once it came.
    static Json lookRequest(const std::string& full);
    static std::optional<Item> lookAnswer(PeerLink& link, const Json& reply, const std::string& path,
                                          bool& died);
    std::optional<Item> folderChangedOnDevice(const std::string& key, const Item& listed);

    // Transfers.
    void report(bool force);
    // One file's transfer between two forced progress reports.
    template <class Step>
    auto framed(const Item& item, Step step) {
        progress.current = lastPart(item.path);
        report(true);
        auto result = step();
        progress.filesDone += 1;
        report(true);
        return result;
    }
    void countBytes(std::int64_t n);
    Copy download(const Item& item, const std::string& target, const Item* expected, Partial& partial);
    bool upload(const Item& item, const std::string& target, std::int64_t& time, std::int64_t& node);
    Copy downloadFile(const Item& item, const std::string& target, const Item* expected, Partial& partial);
    // The steps of one download: failed (the copy cannot be saved) or nullopt to go on; over a
    // session; put in place.
    std::optional<Copy> prepareDownload(const Item& item, const std::string& target, Fetch& fetch);
    // Several downloads on one session, their reads posted together.
    static void carry(PeerLink& link, std::span<Fetch> fetches);
    Copy placeDownload(const Item& item, const std::string& target, const Item* expected, Fetch& fetch);
    // A download carried over some session, put in place and on record.
    void settleFetch(const std::string& key, const std::string& target, Fetch& fetch);
    // Where a download goes on from: the size of its partial file when that fits.
    static std::int64_t resumeOffset(const Item& item, const Partial& partial);
    bool uploadFile(const Item& item, const std::string& target, std::int64_t& time, std::int64_t& node);
    // The steps of one upload over sessions: made ready, carried (look and write), put on record.
    Send prepareUpload(const Item& item, const Item* listed, const std::string& target) const;
    // Several uploads one after the other on one session, their requests pipelined.
    static void carry(PeerLink& link, const std::string& localRoot, std::span<Send> sends);
    void settleUpload(const std::string& key, const Item& item, Send& send);
    // An upload's answer read: true when it landed, with the device's time and node; else warned of.
    bool uploaded(const Item& item, const std::optional<Json>& reply, std::int64_t& time, std::int64_t& node);
    bool placeCopy(const Partial& partial, const std::string& target);
    // The local folder a download goes into, opened; -1 when it cannot be.
    int openDownloadFolder(const std::string& folder);
    // A folder this run saw here that is gone now (renamed or removed meanwhile).
    bool vanished(const std::string& folder) const;
    void removeStalePartials(const std::string& folder, int fd, const std::string& keep);
    // Puts both sides of a key on record; the local file's node is looked up unless given.
    void record(const std::string& key, const Item& phoneItem, const Item& localItem,
                std::int64_t localFileNode = 0);
    std::optional<Json> simple(const Json& request);
    std::int64_t localNode(const std::string& relative) const;
    void warn(const std::string& text) { sync.event(EventKind::warning, text, EventIcon::warning); }
    // A copy from the device that could not be put in place here.
    void warnCannotSave(const std::string& target);

    PairSync& sync;
    PairState& state;
    Listing& localCache;
    const bool rescan;
    bool& touchedLocal;
    const std::string title;  // the device as texts name it

    // Listings and base, keyed by the NFC relative path.
    Listing phone;
    Listing local;
    bool listedLocal = false;   // `local` holds this side's listing
    bool localAltered = false;  // `local` no longer is the folder as scanned
    Base base;
    std::int64_t phoneFree = -1;
    bool caseSensitive = false;
    std::vector<std::string> unreadable;  // local folders whose listing failed

    PairPlan actions;

    // Execution.
    bool alive = true;
    int failedActions = 0;
    PairProgress progress;
    std::uint64_t lastReport = 0;                                        // monotonic ms
    std::unordered_map<std::string, std::vector<std::string>> partials;  // folder -> our partial files in it
    std::unordered_set<std::string> madeFolders;  // keys of local folders this run made or wrote into
    // The folder the last download was made ready in, kept open: the files of
    // one folder come one after another. Each copy still checks at its rename
    // that its folder stands where it did.
    std::string openFolderPath;
    FileHandle openFolder;
    FolderId openFolderId;
};

// Whether what stands at a path now is still the item a listing saw there.
bool unchangedSinceListing(const std::optional<LocalFiles::Info>& now, const Item& listed);

}  // namespace tw

#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "files/FolderScan.h"
#include "files/SpaceReserve.h"
#include "storage/Base.h"
#include "storage/Records.h"
#include "storage/ReportRecords.h"

// The three-way comparison of one pair: the device listing, the local listing
// and the base at the last sync become an ordered list of actions, with the
// two safety rules of the sync (a large batch of deletions waits for the
// user; nothing is copied to a side that would keep less than the reserve
// free). Pure: no disk, no link.
namespace tw {

struct PairPlan {
    // In the order of execution.
    enum class Kind {
        mkdirPhone,
        mkdirLocal,
        upload,
        download,
        conflict,
        deletePhone,
        deleteLocal,
        forget,
        record
    };

    struct Action {
        Kind kind = Kind::record;
        std::string key;         // the NFC relative path keying the listings and the base
        std::int64_t count = 0;  // deletions: entries removed (1 + base entries below a folder)
    };

    std::vector<Action> actions;  // in ascending key order
    bool deletesAllowed = true;
    std::int64_t heldCount = 0;  // deletions held; 0 when none are
    bool canUpload = true;
    bool canDownload = true;
    std::vector<std::string> warnings;  // in the order they arose
};

struct PlanInput {
    const Listing& phone;
    const Listing& local;
    const Base& base;
    int allowDeletes = 0;                 // held deletions the user allowed for the pair
    std::int64_t phoneFree = -1;          // -1: unknown
    std::int64_t localFree = -1;          // -1: unknown
    std::string title;                    // the device title used in texts
    std::vector<std::string> unreadable;  // local folders (relative, as found) whose listing failed
    std::vector<BadName> badNames;
};

PairPlan makePlan(const PlanInput& input);

// Base helpers shared by the plan and the execution.

// Removes the base entry at `key` and everything below it.
void forgetTree(Base& base, const std::string& key);

// 1 + the number of base entries below `key`.
std::int64_t subtreeCount(const Base& base, const std::string& key);

// Whether an entry of one side differs from its base entry.
bool differs(const Item& item, const BaseEntry& entry, bool isPhone);

}  // namespace tw

/*
 * Merges two listings and the base into one walk over their keys in ascending order and turns each
 * row into at most one action. PlanSide splits a listing into the entries found at base keys and
 * the sorted rest; Planner::plan walks both rests together with the base. visit judges a single
 * key, and a planned folder deletion silences the keys below it, which relies on the order. settle
 * then reads the finished list and sets the limits on deletions and copies for the plan as a
 * whole.
 */
#include "sync/PairPlan.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>

#include "files/PathRules.h"
#include "sync/PairListing.h"

namespace tw {
namespace {

using Kind = PairPlan::Kind;

// Fewer deletions than this are never held; from here on they must also exceed half of the base.
// With 11 deletions a base of 21 entries can hold them (21 < 22), one of 22 can not.
constexpr std::int64_t deletionHoldMinimum = 11;
// Inclusive: files of equal size with times 5000 and 7000 count as the same, 5000 and 7001 do not.
constexpr std::int64_t sameTimeSlackMs = 2000;

// The slash keeps “ab” out of the subtree of “a”. Searches start at this prefix and not right
// after the key, because a name such as “a-b” sorts between “a” and “a/x”.
std::string childPrefix(std::string_view key) {
    std::string prefix(key);
    prefix += '/';
    return prefix;
}

// One listing as the plan reads it: each base key is looked up in it, and
// only the entries the base lacks (on a quiet pass, none) are sorted, so that
// the plan costs no sort of the whole listing.
class PlanSide {
public:
    PlanSide(const Listing& listing, const Base& base) : listing(listing) {
        std::vector<bool> known(listing.end().position(), false);
        atBase.reserve(base.size());
        for (auto b = base.begin(); b != base.end(); ++b) {
            const auto it = listing.find(b.key());
            atBase.push_back(it != listing.end() ? it.position() : none);
            if (it != listing.end()) known[it.position()] = true;
        }
        for (auto it = listing.begin(); it != listing.end(); ++it)
            if (!known[it.position()]) rest.push_back(it.position());
        // restFrom searches by halves and plan merges, so both need this order.
        std::sort(rest.begin(), rest.end(),
                  [&](std::uint32_t a, std::uint32_t b) { return listing.keyAt(a) < listing.keyAt(b); });
    }

    // The entry under the base's `n`th key.
    std::optional<Item> atBaseEntry(std::size_t n) const {
        if (atBase[n] == none) return std::nullopt;
        return listing.itemAt(atBase[n]);
    }

    // The entries without a base entry, in key order.
    std::size_t restSize() const { return rest.size(); }
    std::string_view restKey(std::size_t i) const { return listing.keyAt(rest[i]); }
    Item restItem(std::size_t i) const { return listing.itemAt(rest[i]); }
    // The first of them at or after `key`.
    std::size_t restFrom(std::string_view key) const {
        return static_cast<std::size_t>(
            std::partition_point(rest.begin(), rest.end(),
                                 [&](std::uint32_t position) { return listing.keyAt(position) < key; }) -
            rest.begin());
    }

    const Listing& listing;

private:
    static constexpr std::uint32_t none = UINT32_MAX;
    std::vector<std::uint32_t> atBase;  // in the base's order: the position of its key here, or none
    std::vector<std::uint32_t> rest;
};

// One key of the three and what each side holds under it.
struct Row {
    std::string_view key;
    std::optional<Item> phone;
    std::optional<Item> local;
    std::optional<BaseEntry> base;
};

// Good for one plan: plan() moves its result out, and `in` is a reference, so the input has to
// outlive the object.
class Planner {
public:
    explicit Planner(const PlanInput& input)
        : in(input), phone(input.phone, input.base), local(input.local, input.base) {
        for (const std::string& path : in.unreadable) {
            std::string key = normalKey(path);
            // An empty key is the pair's own folder: when that failed, nothing can be concluded
            // from what is absent here.
            if (key.empty()) rootUnreadable = true;
            unreadable.insert(std::move(key));
        }
    }

    PairPlan plan() {
        // Every key of the three, in order, once: the base in its order merged
        // with each listing's entries that the base lacks.
        std::size_t n = 0, p = 0, l = 0;
        auto b = in.base.begin();
        while (p < phone.restSize() || l < local.restSize() || b != in.base.end()) {
            // The smallest key at the three fronts goes next. With “b” left on the device, “a”
            // here and “c” in the base, the rows come as a, b, c; a key new on both sides is taken
            // from both into one row.
            std::optional<std::string_view> key;
            if (p < phone.restSize()) key = phone.restKey(p);
            if (l < local.restSize() && (!key || local.restKey(l) < *key)) key = local.restKey(l);
            if (b != in.base.end() && (!key || b.key() < *key)) key = b.key();
            Row row{.key = *key, .phone = std::nullopt, .local = std::nullopt, .base = std::nullopt};
            if (p < phone.restSize() && phone.restKey(p) == *key) row.phone = phone.restItem(p++);
            if (l < local.restSize() && local.restKey(l) == *key) row.local = local.restItem(l++);
            // The rests leave out base keys, so for a base key both sides come from the looked-up
            // positions instead. `n` has to move together with `b`, or later rows would show the
            // items of other entries.
            if (b != in.base.end() && b.key() == *key) {
                row.base = b->second;
                ++b;
                row.phone = phone.atBaseEntry(n);
                row.local = local.atBaseEntry(n);
                ++n;
            }
            visit(row);
        }
        settle();
        return std::move(out);
    }

private:
    // The local side of this key is unknown: a folder above it could not be listed.
    bool listingFailedAbove(std::string_view key) const {
        return rootUnreadable || belowAny(unreadable, key);
    }

    // The folder is, or holds, a folder whose listing failed.
    bool holdsUnreadable(std::string_view key) const {
        if (rootUnreadable || unreadable.contains(key)) return true;
        const std::string prefix = childPrefix(key);
        auto it = unreadable.lower_bound(prefix);
        return it != unreadable.end() && it->starts_with(prefix);
    }

    // Whether an entry of one side below the folder is new or differs from its base entry.
    bool subtreeChanged(std::string_view key, bool isPhone) {
        // Looks first for entries the base lacks, then compares the listed ones with their base
        // entries. An entry that vanished on this side is no change here, so a partly emptied
        // folder can still be deleted.
        const PlanSide& side = isPhone ? phone : local;
        const std::string prefix = childPrefix(key);
        if (const std::size_t i = side.restFrom(prefix);
            i < side.restSize() && side.restKey(i).starts_with(prefix))
            return true;
        for (auto it = in.base.lower_bound(prefix); it != in.base.end() && it->first.starts_with(prefix);
             ++it) {
            const auto listed = side.listing.find(it->first);
            if (listed != side.listing.end() && differs(listed->second, it->second, isPhone)) return true;
        }
        return false;
    }

    void add(Kind kind, std::string_view key, std::int64_t count = 0) {
        out.actions.push_back({kind, std::string(key), count});
    }

    // One action stands for the whole folder. Its key sorts before the keys below it, so putting
    // it in `skipped` now keeps visit from planning those again. A folder “a” with base entries
    // “a/x” and “a/y” counts 3.
    void deletion(Kind kind, std::string_view key, bool dir) {
        if (!dir) return add(kind, key, 1);
        add(kind, key, subtreeCount(in.base, std::string(key)));
        skipped.emplace(key);
    }

    // Decides without the base, from size and time alone; a record from here may still have its
    // contents compared when it is carried out.
    void equalityRule(std::string_view key, const Item& p, const Item& l) {
        const std::int64_t apart = p.time > l.time ? p.time - l.time : l.time - p.time;
        add(p.size == l.size && apart <= sameTimeSlackMs ? Kind::record : Kind::conflict, key);
    }

    void visit(const Row& row) {
        const std::string_view key = row.key;
        if (belowAny(skipped, key)) return;
        const Item* p = row.phone ? &*row.phone : nullptr;
        const Item* l = row.local ? &*row.local : nullptr;
        const BaseEntry* b = row.base ? &*row.base : nullptr;
        // No action comes from an entry busy on either side, not even a forget, so its key is
        // judged again on the next run.
        if ((p && p->busy) || (l && l->busy)) return;

        if (p && l) {
            if (p->dir && l->dir) return add(Kind::record, key);
            if (p->dir != l->dir) {
                out.warnings.push_back("“" + l->path +
                                       "” is a folder on one side and a file on the other. Skipped.");
                return;
            }
            if (!b) return equalityRule(key, *p, *l);
            const bool phoneChanged = differs(*p, *b, true);
            const bool localChanged = differs(*l, *b, false);
            if (localChanged && !phoneChanged) return add(Kind::upload, key);
            if (phoneChanged && !localChanged) return add(Kind::download, key);
            if (phoneChanged && localChanged) equalityRule(key, *p, *l);
            return;
        }
        if (p) {
            // In the base and unchanged on the device means it was deleted here. Without a base
            // entry it is new, and with a difference the change wins over the deletion; both of
            // these are copied here.
            if (b && !differs(*p, *b, true)) {
                // Gone here; but a listing that failed above it says nothing about here.
                if (listingFailedAbove(key)) return;
                // Something below changed, so the folder is made here again and the keys below it
                // are judged one by one.
                if (p->dir && subtreeChanged(key, true)) return add(Kind::mkdirLocal, key);
                return deletion(Kind::deletePhone, key, p->dir);
            }
            return add(p->dir ? Kind::mkdirLocal : Kind::download, key);
        }
        if (l) {
            if (b && !differs(*l, *b, false)) {
                if (listingFailedAbove(key)) return;
                // A folder holding an unlisted part may hold changes nobody saw: keep it.
                if (l->dir && (subtreeChanged(key, false) || holdsUnreadable(key)))
                    return add(Kind::mkdirPhone, key);
                return deletion(Kind::deleteLocal, key, l->dir);
            }
            return add(l->dir ? Kind::mkdirPhone : Kind::upload, key);
        }
        // Gone on both sides, so just the base entry is left to drop.
        if (!listingFailedAbove(key)) add(Kind::forget, key);
    }

    void settle() {
        std::int64_t deletions = 0, upBytes = 0, downBytes = 0;
        auto sizeIn = [](const Listing& listing, const std::string& key) -> std::int64_t {
            auto it = listing.find(key);
            return it != listing.end() ? it->second.size : 0;
        };
        for (const auto& action : out.actions) {
            // Only copies look their sizes up: a pass with nothing to do looks up nothing.
            auto phoneSize = [&] { return sizeIn(in.phone, action.key); };
            auto localSize = [&] { return sizeIn(in.local, action.key); };
            switch (action.kind) {
                case Kind::deletePhone:
                case Kind::deleteLocal:
                    deletions += action.count;
                    break;
                case Kind::upload:
                    upBytes += localSize();
                    break;
                case Kind::download:
                    downBytes += phoneSize();
                    break;
                case Kind::conflict:
                    upBytes += localSize();
                    downBytes += phoneSize();
                    break;
                default:
                    break;
            }
        }
        // All three must hold: at least the minimum, more than half of the base, and more than the
        // user allowed. 16 deletions from a base of 30 are held (30 < 32) unless allowDeletes is
        // 16 or more. The actions stay in the list; execution goes by deletesAllowed.
        if (deletions >= deletionHoldMinimum && static_cast<std::int64_t>(in.base.size()) < 2 * deletions &&
            in.allowDeletes < deletions) {
            out.heldCount = deletions;
            out.deletesAllowed = false;
            out.warnings.push_back(std::to_string(deletions) +
                                   " files were deleted on one side. Nothing is deleted until you confirm "
                                   "(pair menu > Allow Deletions).");
        }
        // The sum decides for all uploads together. The amount shown stops at 0 where less than
        // the reserve is free.
        if (upBytes > 0 && !uploadFits(in.phoneFree, upBytes)) {
            out.warnings.push_back("Not enough space on " + in.title + ": " + sizeText(upBytes) +
                                   " needed, " +
                                   sizeText(std::max<std::int64_t>(0, in.phoneFree - spaceReserve)) +
                                   " available. Nothing is copied to " + in.title + " until there is space.");
            out.canUpload = false;
        }
        if (downBytes > 0 && !uploadFits(in.localFree, downBytes)) {
            out.warnings.push_back("Not enough space on this Mac: " + sizeText(downBytes) + " needed, " +
                                   sizeText(std::max<std::int64_t>(0, in.localFree - spaceReserve)) +
                                   " available.");
            out.canDownload = false;
        }
        for (const BadName& bad : in.badNames)
            out.warnings.push_back("“" + lastPart(bad.phonePath) + "” can not be used on this Mac");
    }

    const PlanInput& in;
    PairPlan out;
    FolderSet skipped;     // folders whose deletion is planned
    FolderSet unreadable;  // keys of local folders whose listing failed
    bool rootUnreadable = false;
    const PlanSide phone;
    const PlanSide local;
};

}  // namespace

PairPlan makePlan(const PlanInput& input) {
    return Planner(input).plan();
}

bool differs(const Item& item, const BaseEntry& entry, bool isPhone) {
    // Two folders never differ, whatever their times; a folder and a file do. For files any
    // difference counts, each side against its own numbers in the base and with no slack for time.
    if (item.dir || entry.dir) return item.dir != entry.dir;
    if (isPhone) return item.size != entry.phoneSize || item.time != entry.phoneTime;
    return item.size != entry.localSize || item.time != entry.localTime;
}

// `key` is read again after the first erase, so it must not refer into the base. The contents are
// searched for separately because other keys can stand between the folder and what lies below it.
void forgetTree(Base& base, const std::string& key) {
    base.erase(key);
    const std::string prefix = childPrefix(key);
    auto it = base.lower_bound(prefix);
    while (it != base.end() && it->first.starts_with(prefix)) it = base.erase(it);
}

std::int64_t subtreeCount(const Base& base, const std::string& key) {
    const std::string prefix = childPrefix(key);
    // Starts at 1 for the key itself, whether or not the base holds it.
    std::int64_t count = 1;
    for (auto it = base.lower_bound(prefix); it != base.end() && it->first.starts_with(prefix); ++it) ++count;
    return count;
}

}  // namespace tw

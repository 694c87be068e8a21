/*
 * Keeps sync entries sorted by key in two places: small records that grow at the end, and a map
 * for keys that arrive out of order. An iterator holds a position in both and reads whichever key
 * is smaller, so callers see one sorted run. Erasing a record marks it dead and links it onward;
 * its slot and text stay until the base is cleared or replaced. Searches shorten those links as
 * they pass.
 */
#include "storage/Base.h"

#include <algorithm>
#include <stdexcept>

namespace tw {

// A base moved from is empty, as the standard containers leave theirs.
Base::Base(Base&& other) noexcept
    : records(std::move(other.records)),
      jump(std::move(other.jump)),
      text(std::exchange(other.text, TextBlocks())),
      live(std::exchange(other.live, 0)),
      later(std::move(other.later)) {
    other.records.clear();
    other.jump.clear();
    other.later.clear();
}

Base& Base::operator=(Base&& other) noexcept {
    // Without this, assigning a base to itself would reach the clears below and lose its entries.
    if (this == &other) return *this;
    // Records hold offsets into the text, so the two have to move together. The live count is
    // exchanged for 0 because a moved number keeps its value, and size() would go on counting
    // entries that are gone.
    records = std::move(other.records);
    jump = std::move(other.jump);
    text = std::exchange(other.text, TextBlocks());
    live = std::exchange(other.live, 0);
    later = std::move(other.later);
    other.records.clear();
    other.jump.clear();
    other.later.clear();
    return *this;
}

void Base::clear() {
    *this = Base();
}

std::uint32_t Base::recordFrom(std::string_view key) const {
    // Dead records keep their keys, so the order this binary search relies on holds across them.
    // With a, c and e stored, d gives 2 and f gives 3, the record count, so callers check the
    // result before indexing.
    auto it = std::partition_point(records.begin(), records.end(),
                                   [&](const Record& record) { return keyOf(record) < key; });
    return static_cast<std::uint32_t>(it - records.begin());
}

std::uint32_t Base::nextLive(std::uint32_t position) const {
    // Say records 3, 4 and 5 are dead, each linked to the next: the walk ends at 6, and the second
    // loop points all three at 6. Should 6 die later, its own link carries on from there. With
    // nothing alive ahead, the result is the record count.
    std::uint32_t live = position;
    while (live < records.size() && !records[live].alive) live = jump[live];
    // Each dead record passed now leads straight there: a long run of them is walked once, not per search.
    while (position < live) position = std::exchange(jump[position], live);
    return live;
}

Base::const_iterator Base::lower_bound(std::string_view key) const {
    return {this, nextLive(recordFrom(key)), later.lower_bound(key)};
}

Base::const_iterator Base::find(std::string_view key) const {
    const std::uint32_t at = recordFrom(key);
    if (at < records.size() && records[at].alive && keyOf(records[at]) == key)
        return {this, at, later.lower_bound(key)};
    auto held = later.find(key);
    if (held == later.end()) return end();
    // No live record has this key, so the next live one has a larger key and the iterator reads
    // the map's entry.
    return {this, nextLive(at), held};
}

BaseEntry Base::at(std::string_view key) const {
    const auto it = find(key);
    if (it == end()) throw std::out_of_range("no base entry under this key");
    return it->second;
}

BaseEntry Base::entryOf(const Record& record) const {
    const std::string_view key = keyOf(record);
    // The device's path may stand for the key and the local path for the device's, so they are
    // settled in that order.
    const std::string_view phone = record.phoneIsKey ? key : text.text(record.phoneAt, record.phoneLength);
    const std::string_view local =
        record.localIsPhone ? phone : text.text(record.localAt, record.localLength);
    return BaseEntry{record.dir,       std::string(phone), std::string(local),
                     record.phoneSize, record.phoneTime,   record.localSize,
                     record.localTime, record.phoneNode,   record.localNode};
}

void Base::fill(Record& record, const BaseEntry& entry, bool fresh) {
    const std::string_view key = keyOf(record);
    auto samePaths = [&] {
        const BaseEntry now = entryOf(record);
        return now.phonePath == entry.phonePath && now.localPath == entry.localPath;
    };
    // Paths spelled otherwise than before take new room; the old text stays unused.
    if (fresh || !samePaths()) {
        // With key "a", device path "a" and local path "b", just "b" takes new text; the device
        // path is covered by its flag.
        record.phoneIsKey = entry.phonePath == key;
        record.phoneAt = record.phoneIsKey ? 0 : text.add(entry.phonePath);
        record.phoneLength = record.phoneIsKey ? 0 : static_cast<std::uint32_t>(entry.phonePath.size());
        record.localIsPhone = entry.localPath == entry.phonePath;
        record.localAt = record.localIsPhone ? 0 : text.add(entry.localPath);
        record.localLength = record.localIsPhone ? 0 : static_cast<std::uint32_t>(entry.localPath.size());
    }
    record.dir = entry.dir;
    record.phoneSize = entry.phoneSize;
    record.phoneTime = entry.phoneTime;
    record.localSize = entry.localSize;
    record.localTime = entry.localTime;
    record.phoneNode = entry.phoneNode;
    record.localNode = entry.localNode;
}

void Base::insert_or_assign(std::string_view key, const BaseEntry& entry) {
    if (auto held = later.find(key); held != later.end()) {
        held->second = entry;
        return;
    }
    // Entries read in key order, as a stored base is, each go at the end with no search.
    const bool last = records.empty() || keyOf(records.back()) < key;
    // With a and c stored, b finds position 1, where c stands, and goes to the map, while d is
    // above c and is appended. If c is erased and added again, it goes to the map too, as its dead
    // record still holds the place.
    const std::uint32_t at = last ? static_cast<std::uint32_t>(records.size()) : recordFrom(key);
    const bool held = at < records.size() && keyOf(records[at]) == key;
    if (held && records[at].alive) {
        fill(records[at], entry, false);
        return;
    }
    // An erased record stays erased, so that a run of them can be passed at once for good.
    if (!last) {
        later.insert_or_assign(std::string(key), entry);
        return;
    }
    // A key enters the map when it is not above the last record, and the last key can just grow,
    // so a key appended here cannot be in the map already.
    Record record;
    record.keyAt = text.add(key);
    record.keyLength = static_cast<std::uint32_t>(key.size());
    // The key has to be in place first, since filling compares the device's path with it.
    fill(record, entry, true);
    records.push_back(record);
    // One slot per record keeps the positions aligned; the 0 is not followed while the record is
    // alive.
    jump.push_back(0);
    ++live;
}

std::size_t Base::erase(std::string_view key) {
    const auto it = find(key);
    if (it == end()) return 0;
    erase(it);
    return 1;
}

// `it` must stand on an entry: end() would ask the map to erase its own end.
Base::const_iterator Base::erase(const_iterator it) {
    if (it.onRecord()) {
        records[it.at].alive = false;
        // Left at 0, the link would send a search back to the first record instead of onward.
        jump[it.at] = it.at + 1;
        --live;
        return {this, nextLive(it.at + 1), it.later};
    }
    return {this, it.at, later.erase(it.later)};
}

bool Base::const_iterator::onRecord() const {
    if (at >= owner->records.size()) return false;
    // A strict comparison is enough, because no key is in the map and on a live record at once.
    return later == owner->later.end() || owner->keyOf(owner->records[at]) < later->first;
}

std::string_view Base::const_iterator::key() const {
    return onRecord() ? owner->keyOf(owner->records[at]) : std::string_view(later->first);
}

Base::const_iterator::reference Base::const_iterator::operator*() const {
    // The entry is made once and kept until the iterator moves, so the returned reference lasts no
    // longer than that, nor longer than the iterator itself.
    if (!entry) {
        if (onRecord())
            entry.emplace(std::string(owner->keyOf(owner->records[at])), owner->entryOf(owner->records[at]));
        else
            entry.emplace(later->first, later->second);
    }
    return *entry;
}

Base::const_iterator& Base::const_iterator::operator++() {
    // Just the side that was read moves on; the other still waits with a larger key.
    if (onRecord())
        at = owner->nextLive(at + 1);
    else
        ++later;
    entry.reset();
    return *this;
}

}  // namespace tw

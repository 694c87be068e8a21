/*
 * Keeps entries as records in a deque, their text in shared blocks, and finds them by key through
 * a hash index with linear probing. Erasing only clears a record's alive flag, so positions and
 * probe chains stay intact; insert_or_assign() drops the dead records through compact() once
 * enough have gathered. locate() and nextLive() keep dead records from lookups and iteration.
 * Because an insertion may compact and so renumber the records, iterators taken before it must not
 * be used afterwards.
 */
#include "files/Listing.h"

#include <algorithm>
#include <functional>
#include <stdexcept>

namespace tw {

namespace {

// A power of two, and the index only grows by doubling, so "slots - 1" works as a bit mask for
// wrapping a probe around.
constexpr std::size_t smallestIndex = 16;

std::size_t hashOf(std::string_view key) {
    return std::hash<std::string_view>{}(key);
}

}  // namespace

// A listing moved from is empty, as the standard containers leave theirs.
Listing::Listing(Listing&& other) noexcept
    : records(std::move(other.records)),
      bytes(std::exchange(other.bytes, TextBlocks())),
      index(std::move(other.index)),
      live(std::exchange(other.live, 0)) {
    // The standard does not promise that a moved-from container is empty, yet the records and
    // index must agree with a live count of 0.
    other.records.clear();
    other.index.clear();
}

Listing& Listing::operator=(Listing&& other) noexcept {
    if (this == &other) return *this;
    records = std::move(other.records);
    bytes = std::exchange(other.bytes, TextBlocks());
    index = std::move(other.index);
    live = std::exchange(other.live, 0);
    other.records.clear();
    other.index.clear();
    return *this;
}

Listing::Listing(const Listing& other) : Listing() {
    // Only live entries are copied, so positions in the copy can differ from those in the source.
    for (std::uint32_t i = other.nextLive(0); i < other.records.size(); i = other.nextLive(i + 1))
        insert_or_assign(other.keyAt(i), other.itemAt(i));
}

Listing& Listing::operator=(const Listing& other) {
    // The copy is finished before anything here is replaced, so an exception while copying leaves
    // this listing as it was.
    if (this != &other) *this = Listing(other);
    return *this;
}

void Listing::clear() {
    *this = Listing();
}

Listing::const_iterator Listing::begin() const {
    return {this, nextLive(0)};
}

std::uint32_t Listing::nextLive(std::uint32_t position) const {
    while (position < records.size() && !records[position].alive) ++position;
    // With no live record left, this is records.size(), the position of end().
    return position;
}

std::uint32_t Listing::slotOf(std::string_view key) const {
    const std::size_t mask = index.size() - 1;
    // The index must not be empty and needs at least one free slot, or a search for an absent key
    // would never stop. A dead record still matches its key here, so callers check the alive flag
    // themselves.
    for (std::size_t slot = hashOf(key) & mask;; slot = (slot + 1) & mask) {
        const std::uint32_t held = index[slot];
        if (held == 0 || keyAt(held - 1) == key) return static_cast<std::uint32_t>(slot);
    }
}

std::optional<std::uint32_t> Listing::locate(std::string_view key) const {
    if (index.empty()) return std::nullopt;
    const std::uint32_t held = index[slotOf(key)];
    if (held == 0 || !records[held - 1].alive) return std::nullopt;
    return held - 1;
}

Listing::const_iterator Listing::find(std::string_view key) const {
    const auto at = locate(key);
    return at ? const_iterator(this, *at) : end();
}

Item Listing::at(std::string_view key) const {
    const auto at = locate(key);
    if (!at) throw std::out_of_range("no listing entry under this key");
    return itemAt(*at);
}

void Listing::takeFields(Record& record, const Item& item) {
    record.dir = item.dir;
    record.busy = item.busy;
    record.size = item.size;
    record.time = item.time;
    record.node = item.node;
}

void Listing::insert_or_assign(std::string_view key, const Item& item) {
    // The index stays at most half full, counting the dead records it still points at.
    if ((records.size() + 1) * 2 > index.size() && records.size() >= 2 * live + smallestIndex) compact();
    // The first insertion makes 16 slots; the ninth needs (8 + 1) * 2 = 18 and doubles them to 32.
    // The check comes before the key is looked up, so replacing an entry can also trigger it.
    if ((records.size() + 1) * 2 > index.size()) rebuildIndex(std::max(smallestIndex, index.size() * 2));
    const std::uint32_t slot = slotOf(key);
    const bool pathIsKey = item.path == key;
    if (index[slot] != 0) {
        Record& record = records[index[slot] - 1];
        const bool samePath = pathIsKey ? record.pathIsKey : !record.pathIsKey && pathOf(record) == item.path;
        // A path spelled otherwise than before takes new room; the old bytes stay unused.
        if (!samePath) {
            // The key is written again although it has not changed, because pathOf() expects the
            // path directly behind it.
            record.at = bytes.add(key, pathIsKey ? std::string_view() : std::string_view(item.path));
            record.pathIsKey = pathIsKey;
            record.pathLength = pathIsKey ? 0 : static_cast<std::uint32_t>(item.path.size());
        }
        // An erased key that returns takes its old record back, and only then does the count rise.
        if (!record.alive) ++live;
        record.alive = true;
        takeFields(record, item);
        return;
    }
    Record record;
    // A 2-byte key with a path spelled in 3 bytes takes 5 bytes in a row: pathOf() reads all 5 and
    // cuts off the first 2.
    record.at = bytes.add(key, pathIsKey ? std::string_view() : std::string_view(item.path));
    record.keyLength = static_cast<std::uint32_t>(key.size());
    record.pathLength = pathIsKey ? 0 : static_cast<std::uint32_t>(item.path.size());
    record.pathIsKey = pathIsKey;
    takeFields(record, item);
    records.push_back(record);
    // After the push, the size is the new record's position plus 1, which leaves 0 free to mean an
    // empty slot.
    index[slot] = static_cast<std::uint32_t>(records.size());
    ++live;
}

std::size_t Listing::erase(std::string_view key) {
    const auto at = locate(key);
    if (!at) return 0;
    // The record stays for the index's probes until the next compaction.
    records[*at].alive = false;
    --live;
    return 1;
}

Listing::const_iterator Listing::erase(const_iterator it) {
    if (it.at < records.size() && records[it.at].alive) {
        records[it.at].alive = false;
        --live;
    }
    // Nothing moves on erasing, so eraseIf() can go on from the position returned here.
    return {this, nextLive(it.at + 1)};
}

void Listing::markBusy(std::string_view key) {
    // A later insert_or_assign() for the same key overwrites this flag with the item's own, so
    // marking has to follow the insertion.
    if (const auto at = locate(key); at && !records[*at].dir) records[*at].busy = true;
}

std::string_view Listing::keyAt(std::uint32_t position) const {
    const Record& record = records[position];
    return bytes.text(record.at, record.keyLength);
}

std::string_view Listing::pathOf(const Record& record) const {
    // Read from the record's start: a long text's place is only known there.
    const std::string_view text = bytes.text(record.at, record.keyLength + record.pathLength);
    return record.pathIsKey ? text : text.substr(record.keyLength);
}

Item Listing::itemAt(std::uint32_t position) const {
    const Record& record = records[position];
    return Item{.path = std::string(pathOf(record)),
                .dir = record.dir,
                .busy = record.busy,
                .size = record.size,
                .time = record.time,
                .node = record.node};
}

void Listing::rebuildIndex(std::size_t slots) {
    index.assign(slots, 0);
    const std::size_t mask = slots - 1;
    for (std::uint32_t i = 0; i < records.size(); ++i) {
        // Dead records are indexed too, so that a returning key finds its old one. Keys are unique
        // among the records, so the first free slot will do without comparing.
        std::size_t slot = hashOf(keyAt(i)) & mask;
        while (index[slot] != 0) slot = (slot + 1) & mask;
        index[slot] = i + 1;
    }
}

void Listing::compact() {
    // Refilling a fresh listing keeps the order but leaves behind dead records and unused text. It
    // cannot compact again in turn, as it holds no dead records itself.
    Listing kept;
    for (std::uint32_t i = nextLive(0); i < records.size(); i = nextLive(i + 1))
        kept.insert_or_assign(keyAt(i), itemAt(i));
    *this = std::move(kept);
}

Listing::const_iterator::reference Listing::const_iterator::operator*() const {
    // The pair is built once and lives inside the iterator, so a reference to it ends when the
    // iterator advances, is assigned to or is destroyed.
    if (!entry) entry.emplace(std::string(owner->keyAt(at)), owner->itemAt(at));
    return *entry;
}

Listing::const_iterator& Listing::const_iterator::operator++() {
    at = owner->nextLive(at + 1);
    entry.reset();
    return *this;
}

}  // namespace tw

#pragma once

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files/TextBlocks.h"
#include "storage/Records.h"

namespace tw {

// A pair's sync base, keyed by normalKey(phonePath); iteration is in
// code-point order. A base can hold a few hundred thousand entries, so those
// read in key order (as a stored base is) are small fixed records over shared
// text blocks, with each path spelled as its key kept once: no map node of
// three heap strings each. Entries added out of order later in a run go to a
// small map beside them. Entries come out as values; nothing hands out a
// reference into the storage.
class Base {
public:
    using value_type = std::pair<std::string, BaseEntry>;

private:
    using Later = std::map<std::string, BaseEntry, std::less<>>;

public:
    // A place in the base; the entry it reads is made when first looked at. An
    // insert, or an erase through another iterator, leaves it invalid.
    class const_iterator {
    public:
        using value_type = Base::value_type;
        using difference_type = std::ptrdiff_t;
        using reference = const value_type&;
        using pointer = const value_type*;
        using iterator_category = std::forward_iterator_tag;

        const_iterator() = default;
        const_iterator(const const_iterator& other) : owner(other.owner), at(other.at), later(other.later) {}
        const_iterator& operator=(const const_iterator& other) {
            owner = other.owner;
            at = other.at;
            later = other.later;
            entry.reset();
            return *this;
        }
        reference operator*() const;
        pointer operator->() const { return &**this; }
        const_iterator& operator++();
        bool operator==(const const_iterator& other) const { return at == other.at && later == other.later; }
        // The key here, read without making the entry.
        std::string_view key() const;

    private:
        friend class Base;
        const_iterator(const Base* owner, std::uint32_t at, Later::const_iterator later)
            : owner(owner), at(at), later(later) {}
        // The record holds the smaller key of the two places.
        bool onRecord() const;

        const Base* owner = nullptr;
        std::uint32_t at = 0;  // the next live record at or after this place
        Later::const_iterator later;
        mutable std::optional<value_type> entry;
    };
    using iterator = const_iterator;

    Base() = default;
    Base(std::initializer_list<value_type> entries) {
        for (const auto& [key, entry] : entries) insert_or_assign(key, entry);
    }
    Base(Base&& other) noexcept;
    Base& operator=(Base&& other) noexcept;
    Base(const Base&) = delete;
    Base& operator=(const Base&) = delete;

    bool empty() const { return size() == 0; }
    std::size_t size() const { return live + later.size(); }
    void clear();

    const_iterator begin() const { return {this, nextLive(0), later.begin()}; }
    const_iterator end() const { return {this, static_cast<std::uint32_t>(records.size()), later.end()}; }
    // The first entry whose key is not before `key`.
    const_iterator lower_bound(std::string_view key) const;
    const_iterator find(std::string_view key) const;
    bool contains(std::string_view key) const { return find(key) != end(); }
    // The entry under `key`; std::out_of_range when there is none, as the standard maps do.
    BaseEntry at(std::string_view key) const;

    void insert_or_assign(std::string_view key, const BaseEntry& entry);
    std::size_t erase(std::string_view key);
    const_iterator erase(const_iterator it);

private:
    struct Record {
        std::uint32_t keyAt = 0;
        std::uint32_t phoneAt = 0;  // when spelled otherwise than the key
        std::uint32_t localAt = 0;  // when spelled otherwise than the device's path
        std::uint32_t keyLength = 0;
        std::uint32_t phoneLength = 0;
        std::uint32_t localLength = 0;
        bool dir = false;
        bool alive = true;
        bool phoneIsKey = true;
        bool localIsPhone = true;
        std::int64_t phoneSize = 0;
        std::int64_t phoneTime = 0;
        std::int64_t localSize = 0;
        std::int64_t localTime = 0;
        std::int64_t phoneNode = 0;
        std::int64_t localNode = 0;
    };

    std::string_view keyOf(const Record& record) const { return text.text(record.keyAt, record.keyLength); }
    BaseEntry entryOf(const Record& record) const;
    // Sets a record's fields and paths; a fresh one has no text for its paths yet.
    void fill(Record& record, const BaseEntry& entry, bool fresh);
    // The first record whose key is not before `key`, dead ones included.
    std::uint32_t recordFrom(std::string_view key) const;
    std::uint32_t nextLive(std::uint32_t position) const;

    std::deque<Record> records;  // in key order; erased ones stay, dead for good
    // For a dead record: a later one that no live record comes before. Kept
    // short as searches pass, so that many searches landing in a long run of
    // dead records cost no walk over the whole run each.
    mutable std::vector<std::uint32_t> jump;
    TextBlocks text;       // keys and paths
    std::size_t live = 0;  // records alive
    // Entries whose keys came out of order, or again after their record was
    // erased; never under the key of a live record.
    Later later;
};

}  // namespace tw

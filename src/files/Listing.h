#pragma once

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files/TextBlocks.h"

namespace tw {

// One entry of a folder listing, local or the device's.
struct Item {
    std::string path;  // relative to the listed root, "/"-separated, spelled as found
    bool dir = false;
    bool busy = false;      // another program is still downloading this file
    std::int64_t size = 0;  // 0 for folders
    std::int64_t time = 0;  // ms since 1970; 0 for folders
    std::int64_t node = 0;  // the device's node id; 0 in a local scan
};

// Items by the NFC form of their path. A listing can hold a few hundred
// thousand entries, so each is a small fixed record with its key and path
// bytes in shared blocks (a path spelled as its key is kept once) and a hash
// index of record numbers: no heap string per entry. Items come out as
// values; nothing hands out a reference into the storage.
class Listing {
public:
    using value_type = std::pair<std::string, Item>;

    // A place in the listing; the entry it reads is made when first looked at.
    class const_iterator {
    public:
        using value_type = Listing::value_type;
        using difference_type = std::ptrdiff_t;
        using reference = const value_type&;
        using pointer = const value_type*;
        using iterator_category = std::forward_iterator_tag;

        const_iterator() = default;
        const_iterator(const const_iterator& other) : owner(other.owner), at(other.at) {}
        const_iterator& operator=(const const_iterator& other) {
            owner = other.owner;
            at = other.at;
            entry.reset();
            return *this;
        }
        reference operator*() const;
        pointer operator->() const { return &**this; }
        const_iterator& operator++();
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const const_iterator& other) const { return at == other.at; }
        std::uint32_t position() const { return at; }

    private:
        friend class Listing;
        const_iterator(const Listing* owner, std::uint32_t at) : owner(owner), at(at) {}

        const Listing* owner = nullptr;
        std::uint32_t at = 0;
        mutable std::optional<value_type> entry;
    };
    using iterator = const_iterator;

    Listing() = default;
    Listing(std::initializer_list<value_type> entries) {
        for (const auto& [key, item] : entries) insert_or_assign(key, item);
    }
    Listing(Listing&& other) noexcept;
    Listing& operator=(Listing&& other) noexcept;
    Listing(const Listing& other);
    Listing& operator=(const Listing& other);

    bool empty() const { return live == 0; }
    std::size_t size() const { return live; }
    void clear();

    const_iterator begin() const;
    const_iterator end() const { return {this, static_cast<std::uint32_t>(records.size())}; }

    const_iterator find(std::string_view key) const;
    bool contains(std::string_view key) const { return locate(key).has_value(); }
    std::size_t count(std::string_view key) const { return contains(key) ? 1 : 0; }
    // The item under `key`; std::out_of_range when there is none, as the standard maps do.
    Item at(std::string_view key) const;

    void insert_or_assign(std::string_view key, const Item& item);
    std::size_t erase(std::string_view key);
    const_iterator erase(const_iterator it);
    // Marks the file under `key` as being downloaded by another program; nothing for a folder or no entry.
    void markBusy(std::string_view key);

    // The entry at an iterator's position, read without building the key.
    std::string_view keyAt(std::uint32_t position) const;
    Item itemAt(std::uint32_t position) const;

    // Removes every entry for which `drop(key, item)` holds; how many went.
    template <typename Drop>
    std::size_t eraseIf(Drop drop) {
        std::size_t dropped = 0;
        for (auto it = begin(); it != end();) {
            if (drop(it->first, it->second)) {
                it = erase(it);
                ++dropped;
            } else {
                ++it;
            }
        }
        return dropped;
    }

private:
    struct Record {
        std::uint32_t at = 0;  // the key's bytes, then the path's when it is spelled otherwise
        std::uint32_t keyLength = 0;
        std::uint32_t pathLength = 0;  // when spelled otherwise
        bool dir = false;
        bool busy = false;
        bool pathIsKey = true;
        bool alive = true;
        std::int64_t size = 0;
        std::int64_t time = 0;
        std::int64_t node = 0;
    };

    std::string_view pathOf(const Record& record) const;
    // The fields an item sets alike on a new record and on one it replaces.
    static void takeFields(Record& record, const Item& item);
    std::optional<std::uint32_t> locate(std::string_view key) const;
    std::uint32_t slotOf(
        std::string_view key) const;  // the index slot holding `key`, or the empty one ending its probe
    std::uint32_t nextLive(std::uint32_t position) const;
    void rebuildIndex(std::size_t slots);
    void compact();

    std::deque<Record> records;        // erased ones stay, dead, until the listing is compacted
    TextBlocks bytes;                  // keys and paths
    std::vector<std::uint32_t> index;  // record number + 1 by key hash; 0: empty
    std::size_t live = 0;
};

}  // namespace tw

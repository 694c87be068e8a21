/*
 * Implements page-mapped message storage and the queues that pass such blocks between two threads.
 * A MessageBlock owns one anonymous mapping, with its used size never above the mapped room.
 * BlockRelay owns a fixed set of blocks and moves pointers to them between a spare and a filled
 * queue, both under one lock.
 */
#include "link/MessageBlock.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <utility>

namespace tw {
namespace {

std::size_t pageSize() {
    static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return page;
}

std::size_t wholePages(std::size_t count) {
    // Rounds up: with 4096-byte pages, 5000 becomes 8192.
    return (count + pageSize() - 1) / pageSize() * pageSize();
}

}  // namespace

MessageBlock::~MessageBlock() {
    release();
}

MessageBlock::MessageBlock(MessageBlock&& other) noexcept
    : storage(std::exchange(other.storage, nullptr)),
      used(std::exchange(other.used, 0)),
      room(std::exchange(other.room, 0)) {}

MessageBlock& MessageBlock::operator=(MessageBlock&& other) noexcept {
    if (this != &other) {
        // The old mapping must go first, or overwriting the pointer would leak it.
        release();
        storage = std::exchange(other.storage, nullptr);
        used = std::exchange(other.used, 0);
        room = std::exchange(other.room, 0);
    }
    return *this;
}

std::uint8_t* MessageBlock::prepare(std::size_t count) {
    // Growing keeps the bytes for free: the pages move, nothing is copied.
    return grow(count);
}

std::uint8_t* MessageBlock::grow(std::size_t count) {
    if (count > room) {
        const std::size_t size = wholePages(count);
        void* moved = storage == nullptr
                          ? ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                          : ::mremap(storage, room, size, MREMAP_MAYMOVE);
        if (moved == MAP_FAILED) throw std::bad_alloc();
        storage = static_cast<std::uint8_t*>(moved);
        room = size;
    }
    used = count;
    return storage;
}

void MessageBlock::shrink(std::size_t count) {
    used = std::min(used, count);
}

void MessageBlock::discardBefore(std::size_t count) {
    // Rounds down, so a page only partly passed keeps its bytes: 10000 with 4096-byte pages
    // discards 8192.
    const std::size_t below = std::min(count, used) / pageSize() * pageSize();
    if (storage != nullptr && below > 0) ::madvise(storage, below, MADV_DONTNEED);
}

void MessageBlock::release() {
    if (storage != nullptr) ::munmap(storage, room);
    storage = nullptr;
    used = 0;
    room = 0;
}

BlockRelay::BlockRelay(std::size_t count) : blocks(count) {
    // These pointers stay valid because the vector is never resized afterwards.
    for (MessageBlock& block : blocks) spare.push_back(&block);
}

MessageBlock* BlockRelay::takeSpare() {
    std::unique_lock held(lock);
    changed.wait(held, [&] { return stopped || !spare.empty(); });
    if (stopped) return nullptr;
    MessageBlock* block = spare.front();
    spare.pop_front();
    return block;
}

void BlockRelay::passFilled(MessageBlock* block) {
    {
        std::lock_guard held(lock);
        filled.push_back(block);
    }
    // Filler and drainer wait on the same condition, so waking just one thread could wake the
    // wrong side.
    changed.notify_all();
}

void BlockRelay::finish() {
    {
        std::lock_guard held(lock);
        finished = true;
    }
    changed.notify_all();
}

MessageBlock* BlockRelay::takeFilled() {
    std::unique_lock held(lock);
    changed.wait(held, [&] { return stopped || finished || !filled.empty(); });
    // Finishing still hands out the blocks left in the queue, whereas stopping abandons them.
    if (stopped || filled.empty()) return nullptr;
    MessageBlock* block = filled.front();
    filled.pop_front();
    return block;
}

void BlockRelay::giveBack(MessageBlock* block) {
    {
        std::lock_guard held(lock);
        spare.push_back(block);
    }
    changed.notify_all();
}

void BlockRelay::stop() {
    {
        std::lock_guard held(lock);
        // Set under the lock so that a thread between testing its condition and falling asleep
        // cannot miss the wake-up.
        stopped = true;
    }
    changed.notify_all();
}

}  // namespace tw

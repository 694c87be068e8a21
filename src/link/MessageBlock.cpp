#include "link/MessageBlock.h"

#include <algorithm>
#include <utility>

namespace tw {

std::uint8_t* MessageBlock::prepare(std::size_t count) {
    if (count > room) {
        storage = std::make_unique_for_overwrite<std::uint8_t[]>(count);
        room = count;
    }
    used = count;
    return storage.get();
}

std::uint8_t* MessageBlock::grow(std::size_t count) {
    if (count > room) {
        auto larger = std::make_unique_for_overwrite<std::uint8_t[]>(count);
        std::copy(storage.get(), storage.get() + used, larger.get());
        storage = std::move(larger);
        room = count;
    }
    used = count;
    return storage.get();
}

void MessageBlock::shrink(std::size_t count) {
    used = std::min(used, count);
}

void MessageBlock::release() {
    storage.reset();
    used = 0;
    room = 0;
}

BlockRelay::BlockRelay(std::size_t count) : blocks(count) {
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
        stopped = true;
    }
    changed.notify_all();
}

}  // namespace tw

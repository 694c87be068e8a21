#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <vector>

namespace tw {

// The bytes of one frame, reused from message to message, and a message is
// sealed and opened where it lies. The storage is mapped pages of its own:
// growing it moves pages instead of copying bytes, so a large message is never
// resident twice, and giving it back returns the pages to the system at once.
class MessageBlock {
public:
    MessageBlock() = default;
    ~MessageBlock();
    MessageBlock(MessageBlock&& other) noexcept;
    MessageBlock& operator=(MessageBlock&& other) noexcept;

    // Room for `count` bytes, now the block's size, for bytes that are all to be written anew.
    // Both throw std::bad_alloc when the system has no room left, as new does.
    std::uint8_t* prepare(std::size_t count);
    // Room for `count` bytes, now the block's size, keeping the bytes it held.
    std::uint8_t* grow(std::size_t count);
    // Cuts the block to its first `count` bytes, keeping them.
    void shrink(std::size_t count);
    // Gives the storage back.
    void release();
    // Gives back the whole pages among the first `count` bytes, keeping the
    // block's size: a reader that never looks back frees what it has read.
    // Those bytes read as zeros afterwards.
    void discardBefore(std::size_t count);

    std::uint8_t* data() { return storage; }
    std::size_t size() const { return used; }
    std::size_t capacity() const { return room; }
    std::span<std::uint8_t> bytes() { return {storage, used}; }

private:
    std::uint8_t* storage = nullptr;
    std::size_t used = 0;
    std::size_t room = 0;
};

// A few blocks going round between the link's thread and one helper thread,
// so that disk work on one block overlaps cipher and socket work on another.
// The filler takes spare blocks and passes them on filled; the drainer takes
// the filled ones in order and gives them back.
class BlockRelay {
public:
    explicit BlockRelay(std::size_t count);

    // A block to fill; nullptr once the relay is stopped.
    MessageBlock* takeSpare();
    void passFilled(MessageBlock* block);
    // Nothing more will be filled: the drainer gets nullptr once it took the rest.
    void finish();

    // The next filled block; nullptr once finished and drained, or stopped.
    MessageBlock* takeFilled();
    void giveBack(MessageBlock* block);

    // Both sides get nullptr from now on.
    void stop();

private:
    std::vector<MessageBlock> blocks;
    std::mutex lock;
    std::condition_variable changed;
    std::deque<MessageBlock*> spare;   // guarded by lock
    std::deque<MessageBlock*> filled;  // guarded by lock
    bool finished = false;             // guarded by lock
    bool stopped = false;              // guarded by lock
};

}  // namespace tw

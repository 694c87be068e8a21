#include <algorithm>
#include <system_error>
#include <thread>

#include "link/PeerLink.h"
#include "platform/FileHandle.h"

namespace tw {
namespace {

// Blocks in flight between the link's thread and its helper: enough to keep
// both busy, few enough that memory stays flat in the file size.
constexpr std::size_t relayBlocks = 4;

// Runs `work` on a helper thread while `own` runs on this one; false, with
// nothing run, when no thread could be had.
template <typename Work, typename Own>
bool alongside(Work work, Own own) {
    std::thread helper;
    try {
        helper = std::thread(work);
    } catch (const std::system_error&) {
        return false;
    }
    own();
    helper.join();
    return true;
}

}  // namespace

bool PeerLink::sendFileData(int fd, std::int64_t expected, std::int64_t limit) {
    std::int64_t read = 0;  // touched only by whoever fills blocks
    // The next piece of the file laid out as a data message; false at the end.
    auto fill = [&](MessageBlock& block) {
        if (read >= limit) return false;
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(chunkSize, limit - read));
        const ssize_t n = readSome(fd, block.prepare(messageOverhead + want) + payloadOffset, want);
        if (n <= 0) return false;
        block.shrink(messageOverhead + static_cast<std::size_t>(n));
        read += n;
        return true;
    };
    auto send = [&](MessageBlock& block) {
        if (!sealAndSend(Kind::data, block)) return false;
        if (onBytes) onBytes(static_cast<std::int64_t>(block.size() - messageOverhead));
        return true;
    };

    bool sentAll = true;
    if (expected > static_cast<std::int64_t>(chunkSize)) {
        BlockRelay relay(relayBlocks);
        auto reader = [&] {
            while (MessageBlock* block = relay.takeSpare()) {
                if (!fill(*block)) break;
                relay.passFilled(block);
            }
            relay.finish();
        };
        auto sender = [&] {
            while (MessageBlock* block = relay.takeFilled()) {
                if (!send(*block)) {
                    sentAll = false;
                    relay.stop();
                    break;
                }
                relay.giveBack(block);
            }
        };
        if (alongside(reader, sender)) return sentAll;
    }
    while (sentAll && fill(sendBlock)) sentAll = send(sendBlock);
    releaseIfLarge(sendBlock);
    return sentAll;
}

PeerLink::Received PeerLink::receiveFileData(int fd, std::int64_t room, std::int64_t expected) {
    Received got;
    got.writeFailed = fd < 0;
    bool writeFailed = got.writeFailed;  // touched only by whoever writes blocks
    auto write = [&](MessageBlock& block) {
        const auto payload = block.bytes().subspan(1, block.size() - 1 - crypto::tagSize);
        if (!writeFailed && !writeOnce(fd, payload)) writeFailed = true;
    };
    // Receives one message into `block`; true for a data message that is to be written.
    std::optional<Opened> last;
    auto receive = [&](MessageBlock& block) {
        last = receiveOpened(block, messageFrameLimit);
        if (!last || last->kind != static_cast<std::uint8_t>(Kind::data)) return false;
        const auto length = static_cast<std::int64_t>(last->payload.size());
        got.total += length;
        if (onBytes) onBytes(length);
        if (got.total > room) got.overflow = true;
        return true;
    };
    auto wanted = [&] { return !got.overflow && !got.writeFailed; };

    bool pipelined = false;
    if (expected > static_cast<std::int64_t>(chunkSize)) {
        BlockRelay relay(relayBlocks);
        auto writer = [&] {
            while (MessageBlock* block = relay.takeFilled()) {
                write(*block);
                relay.giveBack(block);
            }
        };
        auto receiver = [&] {
            while (MessageBlock* block = relay.takeSpare()) {
                if (!receive(*block)) break;
                if (wanted())
                    relay.passFilled(block);
                else
                    relay.giveBack(block);
            }
            relay.finish();
        };
        pipelined = alongside(writer, receiver);
    }
    if (!pipelined) {
        while (receive(receiveBlock)) {
            if (wanted()) write(receiveBlock);
            // The writer is this thread: a failed write is known at once.
            got.writeFailed = writeFailed;
        }
        releaseIfLarge(receiveBlock);
    }
    got.writeFailed = writeFailed;
    got.ended = last && last->kind == static_cast<std::uint8_t>(Kind::end) && isOpen();
    return got;
}

}  // namespace tw

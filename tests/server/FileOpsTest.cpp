/*
 * Runs the file requests against real files in the fixture's shared folder and checks the replies,
 * the bytes on disk, the partial files left behind and the event lines. Requests with a single
 * reply go through `ask`. A "read" or "write" that gets under way is a conversation, so its
 * handler runs in the background as a future while the test plays the client: first reply, data
 * messages, an end message and, for a write, a last reply. The test has to play its part or close
 * its link before it waits for that future, or each side would wait for the other. Further
 * `KeyedPair` links stand for more sessions of the same computer.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "files/LocalFiles.h"
#include "files/NetworkVolume.h"
#include "files/SpaceReserve.h"
#include "platform/FileHandle.h"
#include "server/DeepChain.h"
#include "server/RequestFixture.h"
#include "support/ThreadState.h"
#include "support/TrashHome.h"
#include "support/Waiting.h"

namespace fs = std::filesystem;

namespace tw {
namespace {

using test::RequestFixture;
using test::TrashHome;

// GoogleTest owns the environment and deletes it, so nothing here does. Registered while globals
// are set up, it is in place before the first test runs.
const auto* const trashHome = ::testing::AddGlobalTestEnvironment(new TrashHome);

constexpr std::int64_t MiB = 1'048'576;
// The odd 123 at the end shows up a time that was rounded on its way to the file and back.
constexpr std::int64_t mtime = 1'600'000'000'123;

// The number replies carry as "i" or "id". The item has to exist, since the lookup's result is
// used unchecked.
std::int64_t nodeOf(const fs::path& path) {
    return LocalFiles::lookup(path.string())->node;
}

// Looks at the folder itself, not below it, and the folder must exist. Directory order is not
// fixed, so callers compare a count or a single name.
std::vector<std::string> partialsIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with(".twsync-"))
            names.push_back(entry.path().filename());
    }
    return names;
}

// The size of a file this process holds open, unnamed, in `folder`; -1 when it holds none.
std::int64_t unnamedSizeIn(const fs::path& folder) {
    // The server runs in this process, so its open files are listed here too. For a file made
    // without a name the link reads as the folder, "#", a number and " (deleted)".
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        // A descriptor can be closed by another thread during the listing; its link then fails to
        // read and the entry is passed over.
        std::error_code error;
        const std::string target = fs::read_symlink(entry.path(), error).string();
        const std::string unnamed = (folder / "#").string();
        struct stat st;
        // `stat` on the /proc entry reaches the open file itself, although the path its link shows
        // leads nowhere.
        if (!error && target.starts_with(unnamed) && target.ends_with(" (deleted)") &&
            ::stat(entry.path().c_str(), &st) == 0)
            return st.st_size;
    }
    return -1;
}

// Adds the client's half of "read" and "write" to the fixture, message by message, so that a test
// can stop, change something or cut the link at a chosen point.
struct FileOpsTest : RequestFixture {
    // What the client end saw of one "read": the first reply and the data pieces.
    struct ReadSeen {
        Json first;
        std::vector<std::size_t> pieces;
        Bytes bytes;
        // Set when the message that stopped the reading was an end message; a lost link or another
        // kind of message leaves it false.
        bool ended = false;
        bool result = false;
    };

    // Takes messages until one is not data. The handler is waited for last, so that the link is
    // emptied while it is still sending.
    ReadSeen readRaw(const std::string& path, std::int64_t offset) {
        auto done = handleLater("read", {{"path", path}, {"offset", offset}});
        ReadSeen seen;
        if (auto first = nextReply()) seen.first = *first;
        // After an error reply there is neither data nor an end message to wait for. Without a
        // first reply the Json is null and holds no "error", so the loop runs and stops at the
        // first message that fails to come.
        while (!seen.first.contains("error")) {
            auto message = links.client.receiveMessage();
            if (!message || message->kind != static_cast<std::uint8_t>(PeerLink::Kind::data)) {
                seen.ended = message && message->kind == static_cast<std::uint8_t>(PeerLink::Kind::end);
                break;
            }
            seen.pieces.push_back(message->payload.size());
            seen.bytes.insert(seen.bytes.end(), message->payload.begin(), message->payload.end());
        }
        seen.result = done.get();
        return seen;
    }

    // Starts a "write" whose data the test sends itself; returns the first reply.
    Json startWrite(std::future<bool>& done, const std::string& path, std::int64_t size) {
        // The write is still running when its first reply is returned, so the future goes out
        // through `done`. The caller sends data and end, or closes the link, and then waits for
        // it.
        done = handleLater("write", {{"path", path}, {"size", size}, {"m", mtime}, {"resume", true}});
        auto first = nextReply();
        return first ? *first : Json();
    }
    void sendData(PeerLink& link, const std::string& text) {
        // A failed ASSERT leaves this helper only; the calling test goes on.
        ASSERT_TRUE(link.sendMessage(PeerLink::Kind::data, bytesOf(text)));
    }

    // The name depends on path, size and time alike: the same file sent with another size has
    // another partial file. It lies in the target's own folder, where `partialsIn` looks.
    std::string partialOf(const std::string& path, std::int64_t size) const {
        return (fs::path(path).parent_path() / LocalFiles::partialName(path, size, mtime)).string();
    }

    // `index` counts the lines since `events` was last empty. The size is asserted first because
    // the reference below would otherwise reach past the end.
    void expectLine(std::size_t index, const std::string& text, EventIcon icon) {
        ASSERT_GT(events.size(), index);
        const SyncEvent& line = events[index];
        EXPECT_EQ(line.text, text);
        EXPECT_EQ(line.icon, icon);
        EXPECT_EQ(line.kind, EventKind::info);
        EXPECT_EQ(line.phoneId, phone.id);
        EXPECT_EQ(line.pairId, "");
        EXPECT_EQ(line.folder, "Shared");
    }
};

TEST_F(FileOpsTest, ReadStreamsTheFileInPiecesOfOneMiB) {
    test::writePatternFile(shared / "sub/big.bin", 5 * MiB / 2);
    ReadSeen seen = readRaw(at("sub/big.bin"), 0);
    EXPECT_TRUE(seen.result);
    EXPECT_EQ(seen.first, Json({{"size", 5 * MiB / 2}, {"m", LocalFiles::lookup(at("sub/big.bin"))->time}}));
    // 2,621,440 bytes go out as 1,048,576 twice and then 524,288: pieces are filled up, and the
    // last carries what is left.
    EXPECT_EQ(seen.pieces, (std::vector<std::size_t>{MiB, MiB, MiB / 2}));
    EXPECT_TRUE(seen.ended);
    EXPECT_EQ(seen.bytes, bytesOf(test::readFile(shared / "sub/big.bin")));
    ASSERT_EQ(events.size(), 1u);
    expectLine(0, "Copied to Studio: sub/big.bin", EventIcon::toPhone);
}

// The empty file and the offset past the end both send no bytes, yet only the first counts as
// copied and writes a line.
TEST_F(FileOpsTest, ReadStartsAtTheOffsetWithinTheFile) {
    test::writeFile(shared / "empty.txt", "");
    test::writeFile(shared / "ten.txt", "0123456789");
    struct Case {
        std::string name;
        std::int64_t offset;
        std::string sent;
        bool copied;
        const char* why;
    } cases[] = {
        {"empty.txt", 0, "", true, "an empty file: no data, then the end"},
        {"ten.txt", 4, "456789", true, "the rest from the offset"},
        {"ten.txt", 50, "", false, "an offset past the end: a look at size and time, nothing copied"},
        {"ten.txt", -3, "0123456789", true, "a negative offset starts at 0"},
    };
    for (const auto& c : cases) {
        // Emptied for each case, so that the count below is this read's alone.
        events.clear();
        ReadSeen seen = readRaw(at(c.name), c.offset);
        EXPECT_EQ(events.size(), c.copied ? 1u : 0u) << c.why;
        EXPECT_TRUE(seen.result && seen.ended) << c.why;
        // The size is the whole file's whatever the offset: from offset 4 of ten.txt six bytes
        // follow, but the reply says 10.
        EXPECT_EQ(seen.first["size"], static_cast<std::int64_t>(test::readFile(shared / c.name).size()))
            << c.why;
        EXPECT_EQ(test::textOf(seen.bytes), c.sent) << c.why;
    }
    // The client's own resume lands on the whole file.
    test::writeFile(root / "local.txt", "0123");
    std::string error;
    // The server side has to be running first, since `download` stays in this thread until the
    // transfer is over. Four bytes are held locally and the offset is 4, so "456789" is added to
    // "0123".
    auto done = serveNext(links.server);
    auto reply = links.client.download(at("ten.txt"), (root / "local.txt").string(), 4, error);
    EXPECT_TRUE(done.get());
    ASSERT_TRUE(reply) << error;
    EXPECT_EQ(test::readFile(root / "local.txt"), "0123456789");
}

TEST_F(FileOpsTest, ReadServesOnlyRegularFiles) {
    fs::create_directories(shared / "folder");
    test::writeFile(shared / "real.txt", "real");
    fs::create_symlink(shared / "real.txt", shared / "link.txt");
    // The link points to a regular file inside the shared folder and is refused all the same: a
    // link is judged as itself, not by its target.
    for (const char* name : {"missing.txt", "folder", "link.txt"}) {
        EXPECT_EQ(ask("read", {{"path", at(name)}, {"offset", 0}}),
                  Json({{"error", "notFound"}, {"message", "notFound"}}))
            << name;
        EXPECT_TRUE(lastResult);
    }
    EXPECT_TRUE(events.empty());
}

TEST_F(FileOpsTest, WriteStoresTheFileWithItsTimeAndReplacesAnOlderOne) {
    const fs::path source = root / "source.bin";
    test::writePatternFile(source, 5 * MiB / 2);
    // Puts a file in the way, so the upload has to replace it rather than create one.
    test::writeFile(shared / "sub/up.bin", "older contents");
    std::string error;
    auto done = serveNext(links.server);
    auto reply = links.client.upload(at("sub/up.bin"), source.string(), 5 * MiB / 2, mtime, error);
    EXPECT_TRUE(done.get());
    ASSERT_TRUE(reply) << error;
    // `nodeOf` looks after the upload has landed, so "i" must be the new file's number and not
    // that of the one it replaced.
    EXPECT_EQ(*reply, Json({{"ok", true}, {"i", nodeOf(shared / "sub/up.bin")}, {"m", mtime}}));
    EXPECT_TRUE(test::sameFiles(source, shared / "sub/up.bin"));
    EXPECT_EQ(LocalFiles::lookup(at("sub/up.bin"))->time, mtime);
    EXPECT_TRUE(partialsIn(shared / "sub").empty());
    ASSERT_EQ(events.size(), 1u);
    expectLine(0, "Copied from Studio: sub/up.bin", EventIcon::fromPhone);
}

TEST_F(FileOpsTest, WriteResumesAFittingPartialFileAndDropsOthers) {
    const std::string target = at("doc.txt");
    const std::string content(1000, 'a');
    struct Case {
        std::int64_t held;
        std::int64_t offset;
        const char* why;
    } cases[] = {
        {300, 300, "300 of 1000 bytes held: resumed there"},
        {1200, 0, "more than the whole file: started over"},
    };
    for (const auto& c : cases) {
        // A session lists a folder's partial files on its first write there.
        probe.newSession(links.server);
        // The bytes held are the same letter as the content, so a resumed file is right exactly
        // when its length is: 300 held and 700 sent give 1000.
        test::writeFile(partialOf(target, 1000), std::string(static_cast<std::size_t>(c.held), 'a'));
        // Belongs to a 999-byte version of the same target and so has another name; the write for
        // 1000 bytes has to clear it away.
        test::writeFile(partialOf(target, 999), "for another size");
        std::future<bool> done;
        EXPECT_EQ(startWrite(done, target, 1000), Json({{"ready", true}, {"offset", c.offset}})) << c.why;
        // Checked while the write is still open: the partial file in use is the one left.
        EXPECT_EQ(partialsIn(shared), std::vector<std::string>{fs::path(partialOf(target, 1000)).filename()})
            << c.why;
        sendData(links.client, content.substr(static_cast<std::size_t>(c.offset)));
        ASSERT_TRUE(links.client.sendMessage(PeerLink::Kind::end, {}));
        EXPECT_EQ(jsonError(nextReply()), "") << c.why;
        EXPECT_TRUE(done.get());
        EXPECT_EQ(test::readFile(target), content) << c.why;
    }
}

TEST_F(FileOpsTest, WriteOfTooManyBytesFailsAndDropsThePartialFile) {
    const std::string target = at("doc.txt");
    std::future<bool> done;
    ASSERT_EQ(jsonError(startWrite(done, target, 1000)), "");
    sendData(links.client, std::string(600, 'a'));
    // 600 + 410 = 1010 bytes for an announced 1000. The end message is sent as well, so the
    // conversation is complete and the session can go on after the error.
    sendData(links.client, std::string(410, 'b'));
    ASSERT_TRUE(links.client.sendMessage(PeerLink::Kind::end, {}));
    EXPECT_EQ(nextReply(), Json({{"error", "failed"}, {"message", "size"}}));
    EXPECT_TRUE(done.get());
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(partialsIn(shared).empty());
    EXPECT_TRUE(events.empty());
}

// The target is new and small, so its bytes have no name while the upload runs (see
// `WhereAnUploadsBytesWaitUntilTheFileIsWhole`). The cut is what makes them a partial file that a
// later session can find.
TEST_F(FileOpsTest, ALostLinkKeepsThePartialFileForTheNextWrite) {
    const std::string target = at("doc.txt");
    const fs::path source = root / "source.txt";
    // Patterned rather than one repeated letter, so that bytes lost or doubled where the two
    // halves meet would show.
    test::writePatternFile(source, 1000);
    const std::string content = test::readFile(source);
    std::future<bool> done;
    ASSERT_EQ(jsonError(startWrite(done, target, 1000)), "");
    sendData(links.client, content.substr(0, 500));
    links.client.close();
    // Waiting here also makes sure the handler is through with the partial file before it is read.
    EXPECT_FALSE(done.get()) << "the session ends";
    EXPECT_EQ(test::readFile(partialOf(target, 1000)), content.substr(0, 500));

    // The next session goes on from there.
    test::KeyedPair again;
    std::vector<std::int64_t> progress;
    // The first number the client reports is the offset it starts from, so 500 here tells that the
    // server offered the kept bytes.
    again.client.onBytes = [&](std::int64_t n) { progress.push_back(n); };
    auto next = serveNext(again.server);
    std::string error;
    auto reply = again.client.upload(target, source.string(), 1000, mtime, error);
    EXPECT_TRUE(next.get());
    EXPECT_EQ(jsonError(reply), "") << error;
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), 500) << "resumed at the bytes held";
    EXPECT_EQ(test::readFile(target), content);
}

// The first reply is in and all four bytes are sent before the record goes, so the store has to be
// asked again before the file lands, not just when the request arrives.
TEST_F(FileOpsTest, AWriteInFlightWhenItsComputerIsUnlinkedDoesNotLand) {
    const std::string target = at("doc.txt");
    std::future<bool> done;
    ASSERT_EQ(jsonError(startWrite(done, target, 4)), "");
    sendData(links.client, "data");
    store.removePhone(phone.id);
    ASSERT_TRUE(links.client.sendMessage(PeerLink::Kind::end, {}));
    EXPECT_FALSE(done.get()) << "the session ends";
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(partialsIn(shared).empty());
    EXPECT_TRUE(events.empty());
}

TEST_F(FileOpsTest, WhereAnUploadsBytesWaitUntilTheFileIsWhole) {
    // One byte past the limit. Together with the case of exactly `unnamedUploadLargest` it pins
    // the border: the limit itself still waits unnamed.
    constexpr std::int64_t large = unnamedUploadLargest + 1;
    struct Case {
        const char* before;  // what stands at the target; nullptr: nothing
        std::int64_t size;
        bool partial;  // the bytes wait in the partial file
        const char* why;
    } cases[] = {
        {nullptr, 1000, false, "a small new file: unnamed until whole"},
        {nullptr, unnamedUploadLargest, false, "a new file of one piece: unnamed until whole"},
        {nullptr, large, true, "a larger new file: in its partial file, which outlives the process"},
        {"older", 1000, true, "a file replacing another: in its partial file"},
    };
    const fs::path target = shared / "doc.txt";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The case before has landed its file here; without this a "new file" case would be a
        // replacement.
        fs::remove(target);
        if (c.before) test::writeFile(target, c.before);
        const std::string content(static_cast<std::size_t>(c.size), 'x');
        std::future<bool> done;
        ASSERT_EQ(startWrite(done, target.string(), c.size), Json({{"ready", true}, {"offset", 0}}));
        sendData(links.client, content);
        const fs::path partial = partialOf(target.string(), c.size);
        // Gives -1 when there is no partial file, which equals none of the sizes tried.
        auto partialSize = [&] {
            std::error_code error;
            const auto size = fs::file_size(partial, error);
            return error ? -1 : static_cast<std::int64_t>(size);
        };
        // Data is handled in the background, so the test waits until all of it has arrived in
        // either place. With the end message still unsent, it stays there to be looked at.
        ASSERT_TRUE(
            test::eventually([&] { return partialSize() == c.size || unnamedSizeIn(shared) == c.size; }));
        EXPECT_EQ(partialSize() == c.size, c.partial);
        EXPECT_EQ(unnamedSizeIn(shared) == c.size, !c.partial);
        EXPECT_EQ(partialsIn(shared).size(), c.partial ? 1u : 0u);
        EXPECT_EQ(fs::exists(target), c.before != nullptr) << "nothing lands before the end";
        ASSERT_TRUE(links.client.sendMessage(PeerLink::Kind::end, {}));
        // Fetched before the comparison, because `nodeOf` needs the file to have landed and the
        // order in which a call's arguments are worked out is not fixed.
        const auto reply = nextReply();
        EXPECT_TRUE(done.get());
        EXPECT_EQ(reply, Json({{"ok", true}, {"i", nodeOf(target)}, {"m", mtime}}));
        EXPECT_EQ(test::readFile(target), content);
        EXPECT_TRUE(partialsIn(shared).empty());
    }
}

TEST_F(FileOpsTest, TwoWritersOfOneSmallNewFileLeaveItWhole) {
    // Each writes its own unnamed file: the one that ends first lands, the other finds it there.
    const std::string target = at("doc.txt");
    std::future<bool> first;
    ASSERT_EQ(startWrite(first, target, 1000), Json({{"ready", true}, {"offset", 0}}));
    sendData(links.client, std::string(400, 'a'));
    test::KeyedPair other;
    // `startWrite` is bound to the fixture's own link, so the second session calls the handler
    // itself on a link of its own.
    auto second = std::async(std::launch::async, [&] {
        return probe.handle(other.server, phone, "write", {{"path", target}, {"size", 1000}, {"m", mtime}});
    });
    auto ready = other.client.receiveMessage();
    ASSERT_TRUE(ready);
    // An offset of 0 and no "busy": small new files share no partial file, so neither writer holds
    // up the other.
    ASSERT_EQ(parseJsonObject(test::textOf(ready->payload)), Json({{"ready", true}, {"offset", 0}}));
    sendData(other.client, std::string(1000, 'b'));
    ASSERT_TRUE(other.client.sendMessage(PeerLink::Kind::end, {}));
    auto landed = other.client.receiveMessage();
    ASSERT_TRUE(landed);
    EXPECT_EQ(jsonError(parseJsonObject(test::textOf(landed->payload))), "");
    EXPECT_TRUE(second.get());

    // 400 + 600 bytes make the first upload complete. It fails because its target was absent at
    // the start and is there at the end, not for its size.
    sendData(links.client, std::string(600, 'a'));
    ASSERT_TRUE(links.client.sendMessage(PeerLink::Kind::end, {}));
    EXPECT_EQ(nextReply(), Json({{"error", "failed"}, {"message", "changed meanwhile"}}));
    EXPECT_TRUE(first.get());
    EXPECT_EQ(test::readFile(target), std::string(1000, 'b'));
    EXPECT_TRUE(partialsIn(shared).empty());
}

// Same cut as in `ALostLinkKeepsThePartialFileForTheNextWrite`, but with the target already
// landed. The 500 bytes are then of no use to a later write and must not be kept.
TEST_F(FileOpsTest, ACutUploadOvertakenByItsRetryLeavesNoPartialFile) {
    // The sender carries the file again over another link before this session sees its cut.
    const std::string target = at("doc.txt");
    std::future<bool> cut;
    ASSERT_EQ(startWrite(cut, target, 1000), Json({{"ready", true}, {"offset", 0}}));
    sendData(links.client, std::string(500, 'a'));
    test::KeyedPair again;
    auto retry = serveNext(again.server);
    std::string error;
    const fs::path source = root / "source.txt";
    test::writeFile(source, std::string(1000, 'a'));
    EXPECT_EQ(jsonError(again.client.upload(target, source.string(), 1000, mtime, error)), "") << error;
    EXPECT_TRUE(retry.get());
    // Closed only after the retry has landed, so the cut session finds the finished file when it
    // comes to decide about its bytes.
    links.client.close();
    EXPECT_FALSE(cut.get()) << "the cut session ends";
    EXPECT_EQ(test::readFile(target), std::string(1000, 'a'));
    EXPECT_TRUE(partialsIn(shared).empty());
}

TEST_F(FileOpsTest, ASecondWriterOfTheSameFileIsTurnedAwayWhileTheFirstRuns) {
    // Large enough to be written to its partial file, which the first writer holds.
    constexpr std::int64_t size = unnamedUploadLargest + 1000;
    const std::string target = at("doc.txt");
    std::future<bool> first;
    ASSERT_EQ(startWrite(first, target, size), Json({{"ready", true}, {"offset", 0}}));
    sendData(links.client, std::string(400, 'a'));

    test::KeyedPair other;
    auto second = std::async(std::launch::async, [&] {
        return probe.handle(other.server, phone, "write",
                            {{"path", target}, {"size", size}, {"m", mtime}, {"resume", true}});
    });
    auto message = other.client.receiveMessage();
    ASSERT_TRUE(message);
    // The first writer is still open and keeps its hold, so the second gets an answer instead of
    // waiting for as long as the first takes.
    EXPECT_EQ(parseJsonObject(test::textOf(message->payload)),
              Json({{"error", "failed"}, {"message", "busy"}}));
    other.client.close();  // a server that accepted would wait for data: end it either way
    // Being turned away ends the request, not the second session.
    EXPECT_TRUE(second.get());

    const std::string rest(static_cast<std::size_t>(size) - 400, 'b');
    sendData(links.client, rest);
    ASSERT_TRUE(links.client.sendMessage(PeerLink::Kind::end, {}));
    EXPECT_EQ(jsonError(nextReply()), "");
    EXPECT_TRUE(first.get());
    // The letters tell the parts apart: 400 bytes from before the second writer came and the rest
    // from after, with nothing disturbed between them.
    EXPECT_EQ(test::readFile(target), std::string(400, 'a') + rest);
}

TEST_F(FileOpsTest, AWriterWaitsForThePartialFileASessionCutShortStillHolds) {
    // A sender whose session broke carries the file again over another link,
    // while the broken session's thread may hold the partial file a moment longer.
    const std::string target = at("doc.txt");
    const fs::path partial = fs::path(target).parent_path() / LocalFiles::partialName(target, 1000, mtime);
    // Plays the broken session. A `flock` lock belongs to the opened file, not to the process, so
    // it also shuts out the handler, which opens the file for itself in this same process.
    FileHandle held(::open(partial.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
    test::KeyedPair other;
    // Stays 0 until the background thread has started, and there is no thread to examine before
    // that. Atomic, since one thread sets it while the other polls.
    std::atomic<pid_t> writer{0};
    auto second = std::async(std::launch::async, [&] {
        writer = test::currentThreadId();
        return probe.handle(other.server, phone, "write", {{"path", target}, {"size", 1000}, {"m", mtime}});
    });
    // Let go once the writer waits (or at once, should it have turned away).
    ASSERT_TRUE(test::eventually([&] {
        // A writer seen in `clock_nanosleep` has found the file locked and is pausing. The check
        // for a finished future keeps the test from waiting in vain when the handler has already
        // returned.
        return second.wait_for(std::chrono::seconds(0)) == std::future_status::ready ||
               (writer != 0 && test::insideSystemCall(writer, SYS_clock_nanosleep));
    }));
    // Closes the descriptor and with it gives up the lock.
    held.reset();
    auto ready = other.client.receiveMessage();
    ASSERT_TRUE(ready);
    // The partial file was created empty, so taking it over still starts at 0.
    ASSERT_EQ(parseJsonObject(test::textOf(ready->payload)), Json({{"ready", true}, {"offset", 0}}));
    sendData(other.client, std::string(1000, 'c'));
    ASSERT_TRUE(other.client.sendMessage(PeerLink::Kind::end, {}));
    auto done = other.client.receiveMessage();
    ASSERT_TRUE(done);
    EXPECT_EQ(jsonError(parseJsonObject(test::textOf(done->payload))), "");
    EXPECT_TRUE(second.get());
    EXPECT_EQ(test::readFile(target), std::string(1000, 'c'));
    EXPECT_TRUE(partialsIn(shared).empty());
}

TEST_F(FileOpsTest, AnUploadCutBeforeItsFirstByteLeavesNoPartialFile) {
    const std::string target = at("doc.txt");
    std::future<bool> done;
    ASSERT_EQ(startWrite(done, target, 1000), Json({{"ready", true}, {"offset", 0}}));
    // No data was sent, so there is nothing to resume from and an empty partial file would be mere
    // litter. With 500 bytes received, the same cut keeps them.
    links.client.close();
    EXPECT_FALSE(done.get()) << "the cut session ends";
    EXPECT_TRUE(partialsIn(shared).empty());
}

// The write remembers what stood at its target when it began and compares again before landing.
// What this side's user did wins, and the upload's bytes are dropped.
TEST_F(FileOpsTest, AFileChangedHereWhileItsUploadRunsIsNotReplaced) {
    const fs::path target = shared / "doc.txt";
    enum class Change { made, appended, replaced };
    struct Case {
        const char* before;  // what stands at the target when the write begins; nullptr: nothing
        Change change;       // what this side's user does while the partial file grows
        const char* why;
    } cases[] = {
        {nullptr, Change::made, "a file made where the upload was to be the first"},
        {"on this side", Change::appended, "the file the upload was to replace written to"},
        {"on this side", Change::replaced, "another file of the same size and time put in its place"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        fs::remove(target);
        if (c.before) {
            test::writeFile(target, c.before);
            // Sets a known time, which the `replaced` case gives to its other file as well.
            LocalFiles::setTime(target.string(), mtime - 5000);
        }
        std::future<bool> done;
        ASSERT_EQ(startWrite(done, target.string(), 1000), Json({{"ready", true}, {"offset", 0}}));
        sendData(links.client, std::string(600, 'a'));
        // What must stand at the target in the end, whichever change was made.
        std::string kept;
        switch (c.change) {
            case Change::made:
                kept = "made meanwhile";
                test::writeFile(target, kept);
                break;
            case Change::appended:
                kept = std::string(c.before) + ", and more";
                test::writeFile(target, kept);
                break;
            case Change::replaced:
                // Twelve characters like "on this side", and the time is set equal too, so size
                // and time cannot tell the files apart. The rename brings in a different file,
                // which has to be noticed by something else, such as its node.
                kept = "ON THIS SIDE";
                test::writeFile(root / "other.txt", kept);
                LocalFiles::setTime((root / "other.txt").string(), mtime - 5000);
                fs::rename(root / "other.txt", target);
                break;
        }
        // 600 + 400 bytes make the upload whole, so the refusal can only be about the target.
        sendData(links.client, std::string(400, 'b'));
        ASSERT_TRUE(links.client.sendMessage(PeerLink::Kind::end, {}));
        EXPECT_EQ(nextReply(), Json({{"error", "failed"}, {"message", "changed meanwhile"}}));
        EXPECT_TRUE(done.get()) << "the session goes on";
        EXPECT_EQ(test::readFile(target), kept);
        EXPECT_TRUE(partialsIn(shared).empty());
    }
    EXPECT_TRUE(events.empty());
}

// A look ties the next write of the same path to what it saw, including that nothing was there.
// The comparison is made when the write begins, so a refusal is the first reply and no data is
// sent.
TEST_F(FileOpsTest, AFileChangedHereAfterTheSendersLookIsNotReplaced) {
    // A sender looks at a file (a "read" from past its end) right before it writes it.
    const fs::path target = shared / "doc.txt";
    // Past the end of these files by far, so the "read" gives size and time and copies nothing.
    constexpr std::int64_t pastTheEnd = std::int64_t{1} << 53;
    struct Case {
        const char* before;  // nullptr: nothing stands there
        const char* lookAt;
        bool change;
        bool refused;
        const char* why;
    } cases[] = {
        {"seen", "doc.txt", true, true, "written to after the look"},
        {nullptr, "doc.txt", true, true, "made after the look found nothing"},
        {"seen", "doc.txt", false, false, "as the look saw it"},
        {"seen", "other.txt", true, false, "the look was at another file: nothing to hold the write to"},
    };
    test::writeFile(shared / "other.txt", "other");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        fs::remove(target);
        if (c.before) test::writeFile(target, c.before);
        // Has to come between preparing the target and changing it. In the last case the look goes
        // to other.txt, and the look at doc.txt from the case before no longer binds the write.
        readRaw(at(c.lookAt), pastTheEnd);
        if (c.change) test::writeFile(target, "changed after the look");
        std::future<bool> done;
        const Json first = startWrite(done, target.string(), 4);
        if (c.refused) {
            EXPECT_EQ(first, Json({{"error", "failed"}, {"message", "changed meanwhile"}}));
            EXPECT_EQ(test::readFile(target), "changed after the look");
        } else {
            EXPECT_EQ(first, Json({{"ready", true}, {"offset", 0}}));
            // Four bytes, the size announced above.
            sendData(links.client, "sent");
            ASSERT_TRUE(links.client.sendMessage(PeerLink::Kind::end, {}));
            EXPECT_EQ(jsonError(nextReply()), "");
            EXPECT_EQ(test::readFile(target), "sent");
        }
        EXPECT_TRUE(done.get());
        EXPECT_TRUE(partialsIn(shared).empty());
    }
}

TEST_F(FileOpsTest, WriteRefusals) {
    fs::create_directories(shared / "folder");
    // A partial file name taken by a link out of the folder is never followed.
    test::writeFile(root / "Outside/victim.txt", "keep");
    // Carries the very name the last case's write would use for its partial file: linked.txt, 4
    // bytes, the same time. Following it would overwrite victim.txt.
    fs::create_symlink(root / "Outside/victim.txt", partialOf(at("linked.txt"), 4));
    struct Case {
        Json request;
        std::string code, message;
        const char* why;
    } cases[] = {
        {{{"path", at("a.txt")}, {"m", mtime}}, "badPath", "badPath", "no size"},
        {{{"path", at("a.txt")}, {"size", -1}, {"m", mtime}}, "badPath", "badPath", "a negative size"},
        {{{"path", at("missing/a.txt")}, {"size", 4}, {"m", mtime}},
         "notFound",
         "notFound",
         "no parent folder"},
        {{{"path", at("folder")}, {"size", 4}, {"m", mtime}}, "exists", "exists", "a folder stands there"},
        {{{"path", at("linked.txt")}, {"size", 4}, {"m", mtime}, {"resume", true}},
         "failed",
         "cannot create the partial file",
         "the partial file is a link"},
    };
    for (const auto& c : cases) {
        // A refused write has one reply and takes no data, so `ask` is enough here.
        EXPECT_EQ(ask("write", c.request), Json({{"error", c.code}, {"message", c.message}})) << c.why;
        EXPECT_TRUE(lastResult) << c.why;
    }
    EXPECT_EQ(test::readFile(root / "Outside/victim.txt"), "keep");
}

// The third case puts the reserve at 100 MiB: 150 - 50 leaves exactly that and fits, while 150 -
// 60 leaves 90 and does not. What counts is the bytes still to come, so 30 MiB held of a 40 MiB
// file leave 10 to find room for.
TEST(UploadFits, KeepsTheReserveFree) {
    struct Case {
        std::int64_t free, remaining;
        bool fits;
        const char* why;
    } cases[] = {
        {150 * MiB, 60 * MiB, false, "150 MiB free, 60 MiB to come: 50 MiB above the reserve is too little"},
        {150 * MiB, 10 * MiB, true, "a 40 MiB file with 30 MiB already held"},
        {150 * MiB, 50 * MiB, true, "exactly the reserve left"},
        {50 * MiB, 0, false, "below the reserve already: not even an empty file"},
        {-1, 1'000 * MiB, true, "a volume that cannot be examined is not checked"},
    };
    for (const auto& c : cases) EXPECT_EQ(uploadFits(c.free, c.remaining), c.fits) << c.why;
}

TEST_F(FileOpsTest, MkdirCreatesMissingParentsAndAcceptsAnExistingFolder) {
    test::writeFile(shared / "file.txt", "x");
    Json made = ask("mkdir", {{"path", at("a/b/c")}});
    ASSERT_TRUE(fs::is_directory(shared / "a/b/c"));
    EXPECT_EQ(made, Json({{"ok", true}, {"i", nodeOf(shared / "a/b/c")}}));
    // The same reply down to the node: the folder already there is kept, not made again.
    EXPECT_EQ(ask("mkdir", {{"path", at("a/b/c")}}), made);
    EXPECT_EQ(ask("mkdir", {{"path", at("file.txt")}}), Json({{"error", "exists"}, {"message", "exists"}}));
    EXPECT_TRUE(events.empty());
}

TEST_F(FileOpsTest, MoveRenamesAndRefusesWhatWouldReplaceOrLeave) {
    test::writeFile(shared / "a.txt", "a");
    test::writeFile(shared / "c.txt", "c");
    test::writeFile(shared / "C.TXT", "other c");
    fs::create_directories(root / "Outside");
    // Taken beforehand, since a.txt is gone after the move. The reply must give the same number,
    // as a rename keeps the file and changes its name.
    const std::int64_t node = nodeOf(shared / "a.txt");
    EXPECT_EQ(ask("move", {{"path", at("a.txt")}, {"to", at("b.txt")}}), Json({{"ok", true}, {"i", node}}));
    EXPECT_EQ(test::readFile(shared / "b.txt"), "a");
    ASSERT_EQ(events.size(), 1u);
    expectLine(0, "Renamed by Studio: “a.txt” is now “b.txt”", EventIcon::info);

    // Each refusal has to leave everything in place, for later cases use b.txt and c.txt again.
    // `code` serves as the message too.
    struct Case {
        std::string from, to, code;
        const char* why;
    } cases[] = {
        {"b.txt", at("c.txt"), "exists", "another item at the target"},
        {"c.txt", at("C.TXT"), "exists", "a case variant is another file on this volume"},
        {"b.txt", (root / "Outside/b.txt").string(), "badPath", "a target outside the shared folders"},
        {"b.txt", "", "badPath", "no target"},
        {"b.txt", at("missing/b.txt"), "notFound", "no folder for the target"},
        {"gone.txt", at("d.txt"), "notFound", "no source"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ask("move", {{"path", at(c.from)}, {"to", c.to}}),
                  Json({{"error", c.code}, {"message", c.code}}))
            << c.why;
    }
    EXPECT_EQ(test::readFile(shared / "c.txt"), "c");
    EXPECT_EQ(test::readFile(shared / "C.TXT"), "other c");

    // A change of letter case alone, with nothing in the way.
    EXPECT_EQ(jsonError(ask("move", {{"path", at("b.txt")}, {"to", at("B.txt")}})), "");
    EXPECT_EQ(test::readFile(shared / "B.txt"), "a");
    // One line for each of the two moves that succeeded; the six refused ones wrote none.
    EXPECT_EQ(events.size(), 2u);
}

// A relative link is read from the folder it lies in, so moving it changes where it leads.
// "../a.txt" in sub means Shared/a.txt; moved up into Shared it would mean a.txt beside the shared
// folder, and moved to sub/deeper it means sub/a.txt, missing but inside.
TEST_F(FileOpsTest, AMovedLinkMustNotComeToLeadOutOfTheSharedFolders) {
    test::writeFile(shared / "a.txt", "a");
    fs::create_directories(shared / "sub/deeper");
    fs::create_directories(root / "Outside");
    // Makes "away/../a.txt" deceptive: by its text it is sub/a.txt, but through the link it is the
    // parent of Outside, which is not shared. That move is refused even within one folder.
    fs::create_directory_symlink(root / "Outside", shared / "sub/away");  // an earlier link that leads out
    struct Case {
        std::string link, target, to;
        bool moves;
        const char* why;
    } cases[] = {
        {"sub/up", "../a.txt", "up_moved", false, "one level up leads above the shared folder"},
        {"sub/up", "../a.txt", "sub/deeper/up", true, "still inside, pointing elsewhere"},
        {"sub/up", "../a.txt", "sub/up2", true, "the same folder"},
        {"in", "a.txt", "sub/in", true, "a missing target inside"},
        {"sub/far", "../../Shared/a.txt", "far", false, "out and back in by name leads out first"},
        {"sub/gap", "missing/../../a.txt", "gap", false, "a missing folder's parent steps count"},
        {"sub/thru", "away/../a.txt", "sub/thru2", false, "through a link that leads out"},
        {"absIn", at("a.txt"), "sub/absIn", true, "an absolute link inside"},
    };
    for (const auto& c : cases) {
        // Creating a link does not look at its target, so the missing ones are no obstacle.
        fs::create_symlink(c.target, shared / c.link);
        const Json reply = ask("move", {{"path", at(c.link)}, {"to", at(c.to)}});
        if (c.moves) {
            EXPECT_EQ(jsonError(reply), "") << c.why << ": " << reply;
            // `is_symlink` examines the link itself and so also finds one whose target is missing.
            EXPECT_TRUE(fs::is_symlink(shared / c.to)) << c.why;
            // Cleared away because later cases use the same link names again.
            fs::remove(shared / c.to);
        } else {
            EXPECT_EQ(reply, Json({{"error", "badPath"}, {"message", "badPath"}})) << c.why;
            EXPECT_TRUE(fs::is_symlink(shared / c.link)) << c.why << ": left where it was";
            EXPECT_FALSE(fs::is_symlink(shared / c.to)) << c.why;
            fs::remove(shared / c.link);
        }
    }
}

TEST_F(FileOpsTest, DeleteMovesToTheUsersTrash) {
    test::writeFile(shared / "sub/x.txt", "x");
    EXPECT_EQ(ask("delete", {{"path", at("sub/x.txt")}}), Json({{"ok", true}}));
    EXPECT_FALSE(fs::exists(shared / "sub/x.txt"));
    // The trash serves the whole test program, so x.txt has to be a name that nothing else here
    // puts there.
    EXPECT_EQ(test::readFile(TrashHome::files() / "x.txt"), "x");
    // Where it came from, for restoring it.
    const std::string info = test::readFile(TrashHome::files().parent_path() / "info/x.txt.trashinfo");
    EXPECT_TRUE(info.starts_with("[Trash Info]\nPath=" + at("sub/x.txt") + "\nDeletionDate=")) << info;
    expectLine(0, "Moved to the Trash by Studio: sub/x.txt", EventIcon::deleted);

    EXPECT_EQ(ask("delete", {{"path", at("sub/x.txt")}}),
              Json({{"error", "notFound"}, {"message", "notFound"}}));
    // The shared folder itself goes like any item; its line names it.
    EXPECT_EQ(ask("delete", {{"path", shared.string()}}), Json({{"ok", true}}));
    EXPECT_FALSE(fs::exists(shared));
    // Index 1 also shows that the refused delete in between wrote no line.
    expectLine(1, "Moved to the Trash by Studio: Shared", EventIcon::deleted);
}

TEST_F(FileOpsTest, DeleteOnANetworkDriveUsesItsOwnTrash) {
    test::writeFile(shared / "sub/y.txt", "y");
    // The network drive is just a line in the mount table given to the server; the files stay on
    // the local disk.
    useMounts(test::rootMountLine + test::mountLine(70, shared.string(), "nfs4"));
    EXPECT_EQ(ask("delete", {{"path", at("sub/y.txt")}}), Json({{"ok", true}, {"bin", "network"}}));
    std::vector<fs::path> found;
    // Searched at all depths, so the test does not depend on how the trash arranges its folders.
    for (const auto& entry : fs::recursive_directory_iterator(shared / ".Twinshelf Trash")) {
        if (entry.path().filename() == "y.txt") found.push_back(entry.path());
    }
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(test::readFile(found[0]), "y");
    expectLine(0, "Moved to .Twinshelf Trash on the network drive by Studio: sub/y.txt", EventIcon::deleted);
}

TEST_F(FileOpsTest, TreeListsASharedFolderThatIsThere) {
    test::writeFile(shared / "sub/z.txt", "zz");
    Json listing = ask("tree", {{"path", shared.string()}});
    EXPECT_EQ(listing["id"], nodeOf(shared));
    EXPECT_TRUE(listing["free"].is_number_integer());
    ASSERT_TRUE(listing["items"].is_array()) << listing;
    bool seen = false;
    // Item paths are relative to the folder that was asked for.
    for (const Json& item : listing["items"]) seen = seen || item["p"] == "sub/z.txt";
    EXPECT_TRUE(seen) << listing;

    const Json notFound = {{"error", "notFound"}, {"message", "notFound"}};
    EXPECT_EQ(ask("tree", {{"path", at("sub/z.txt")}}), notFound) << "a file";
    // Its network drive was seen mounted, and is gone now.
    useMounts(test::rootMountLine + test::mountLine(71, shared.string(), "nfs4"));
    // Asks while the drive is in the table, so that the store has seen it as a network drive. The
    // next table lacks it, yet the folder is still on disk: the notFound below comes from the
    // missing mount alone.
    ASSERT_TRUE(store.networkVolume().isNetwork(shared.string()));
    useMounts(test::rootMountLine);
    EXPECT_EQ(ask("tree", {{"path", shared.string()}}), notFound);
}

TEST_F(FileOpsTest, ATreeTooLargeForOneMessageIsAFailureReply) {
    // Each level repeats the long names above it: some 800 levels pass 64 MiB of item paths.
    const std::string name(255, 'n');
    // A level adds 256 bytes with its slash, so the paths add up to about 256 x 800 x 801 / 2 = 82
    // million bytes, past the 67,108,864 of 64 MiB.
    ASSERT_TRUE(test::makeChain(shared, name, 800));
    EXPECT_EQ(ask("tree", {{"path", shared.string()}}),
              Json({{"error", "failed"}, {"message", "too large"}}));
    EXPECT_TRUE(lastResult) << "the session goes on";
    // The deepest path runs to some 204,800 bytes, more than a system call takes, so the chain is
    // taken down by its own helper.
    test::removeChain(shared, name);
}

}  // namespace
}  // namespace tw

/*
 * Exercises file downloads and uploads, including how they break off, resume and fail. The first
 * group runs against a device serving a real folder, with faults injected at a chosen message; the
 * second has the test write every message of the peer, for sequences a regular device would not
 * send. Across both, the checks cover the returned reply, the error text, the bytes reported
 * through onBytes, what remains on disk and whether the link can still be used. A partial file is
 * kept when it can be resumed and removed when its size can no longer come out right.
 */
#include <sys/resource.h>

#include <csignal>

#include "LinkFixtures.h"
#include "files/LocalFiles.h"

namespace tw::test {
namespace {

namespace fs = std::filesystem;
using Kind = PeerLink::Kind;
using Fault = DeviceTestServer::Fault;

// Typed as 64-bit so that products such as 50 * MiB are computed in 64 bits.
constexpr std::int64_t MiB = 1 << 20;

// Adds up what the link reports through onBytes. The first report is kept apart because a resumed
// upload begins by reporting the part the device already has.
struct Transfers : DeviceFixture {
    fs::path local(const std::string& name) const { return dir / "local" / name; }
    fs::path onDevice(const std::string& name) const { return dir / "device" / name; }

    std::int64_t progress = 0;
    // -1 means nothing has been reported yet, so that even a first report of 0 would be recorded.
    std::int64_t firstProgress = -1;
    Transfers() {
        link.onBytes = [this](std::int64_t n) {
            if (firstProgress < 0) firstProgress = n;
            progress += n;
        };
    }
    void resetProgress() {
        progress = 0;
        firstProgress = -1;
    }
    // True when `whole` begins with the bytes of `file`.
    static bool startsWith(const fs::path& file, const fs::path& whole) {
        // An empty file is a prefix of everything, so the callers check the partial file's size as
        // well.
        std::string a = readFile(file), b = readFile(whole);
        return a.size() <= b.size() && b.compare(0, a.size(), a) == 0;
    }
};

TEST_F(Transfers, FiftyMegabyteDownloadAndUploadAreByteIdentical) {
    const std::int64_t size = 50 * MiB;
    writePatternFile(onDevice("big.bin"), size, 1);
    writePatternFile(local("up.bin"), size, 2);
    ASSERT_TRUE(connect());

    std::string error;
    auto reply = link.download("/big.bin", local("big.part").string(), 0, error);
    ASSERT_TRUE(reply);
    EXPECT_EQ(jsonError(reply), "");
    EXPECT_EQ(error, "");
    EXPECT_EQ(jsonInt(*reply, "size", -1), size);
    // The reply carries the device file's modification time in milliseconds, which lets the caller
    // compare it with the file on disk.
    EXPECT_EQ(jsonInt(*reply, "m", -1), DeviceStorage::mtimeMs(onDevice("big.bin")));
    EXPECT_TRUE(sameFiles(local("big.part"), onDevice("big.bin")));
    EXPECT_EQ(progress, size);

    resetProgress();
    auto up = link.upload("/up.bin", local("up.bin").string(), size, 1'700'000'000'123, error);
    ASSERT_TRUE(up);
    EXPECT_EQ(jsonError(up), "");
    EXPECT_EQ(error, "");
    EXPECT_EQ(jsonInt(*up, "m", 0), 1'700'000'000'123);
    EXPECT_EQ(jsonInt(*up, "i", 0), DeviceStorage::node(onDevice("up.bin")));
    EXPECT_TRUE(sameFiles(onDevice("up.bin"), local("up.bin")));
    EXPECT_EQ(progress, size);
    // While an upload runs, its bytes lie under a name made from the path, the size and the
    // modification time. Nothing may remain under that name once the file is complete.
    EXPECT_FALSE(fs::exists(onDevice(LocalFiles::partialName("/up.bin", size, 1'700'000'000'123))));
    link.bye();
    EXPECT_FALSE(link.isOpen());
}

TEST_F(Transfers, DownloadBrokenHalfwayResumesFromItsPartialFile) {
    const std::int64_t size = 50 * MiB;
    writePatternFile(onDevice("big.bin"), size, 3);
    // Message 0 is the reply, 1 to 25 the first 25 MiB; the device hangs up at 26.
    device.setFault(Fault::hangUp, 26);
    ASSERT_TRUE(connect());
    std::string error;
    EXPECT_FALSE(link.download("/big.bin", local("big.part").string(), 0, error));
    EXPECT_EQ(error, "connection lost");
    ASSERT_EQ(static_cast<std::int64_t>(fs::file_size(local("big.part"))), 25 * MiB);
    EXPECT_TRUE(startsWith(local("big.part"), onDevice("big.bin")));

    ASSERT_TRUE(connect());
    resetProgress();
    error.clear();
    // The offset equals the partial file's length, so the device sends only the missing half and
    // it is appended. Unlike a resumed upload, a resumed download reports just the new bytes: 50 -
    // 25 = 25 MiB.
    auto reply = link.download("/big.bin", local("big.part").string(), 25 * MiB, error);
    ASSERT_TRUE(reply);
    EXPECT_EQ(jsonError(reply), "");
    EXPECT_EQ(progress, size - 25 * MiB);
    EXPECT_TRUE(sameFiles(local("big.part"), onDevice("big.bin")));
}

TEST_F(Transfers, UploadBrokenHalfwayResumesFromTheDevicesPartialFile) {
    const std::int64_t size = 50 * MiB;
    const std::int64_t mtime = 1'690'000'000'000;
    writePatternFile(local("up.bin"), size, 4);
    ASSERT_TRUE(connect());
    // Replaces the counting callback with one that breaks the link from inside the transfer once
    // 20 MiB have been reported.
    link.onBytes = [this](std::int64_t n) {
        progress += n;
        if (progress >= 20 * MiB) link.interrupt();
    };
    std::string error;
    EXPECT_FALSE(link.upload("/up.bin", local("up.bin").string(), size, mtime, error));
    EXPECT_EQ(error, "connection lost");
    // The device's session must have ended before its partial file is measured, or the size could
    // still be changing.
    ASSERT_TRUE(device.waitForSessions(1));
    const fs::path part = onDevice(LocalFiles::partialName("/up.bin", size, mtime));
    ASSERT_TRUE(fs::exists(part));
    // Bytes reported as sent may not have reached the device's file when the link broke. The exact
    // amount is therefore read from disk and only bounded here.
    const auto kept = static_cast<std::int64_t>(fs::file_size(part));
    EXPECT_GT(kept, 0);
    EXPECT_LE(kept, 20 * MiB);

    // Restores plain counting before the second attempt; the callback above would interrupt that
    // one too.
    link.onBytes = [this](std::int64_t n) {
        if (firstProgress < 0) firstProgress = n;
        progress += n;
    };
    resetProgress();
    ASSERT_TRUE(connect());
    // The path, size and modification time are the same as before, so the device arrives at the
    // same partial name and finds what it kept.
    auto reply = link.upload("/up.bin", local("up.bin").string(), size, mtime, error);
    ASSERT_TRUE(reply);
    EXPECT_EQ(jsonError(reply), "");
    EXPECT_EQ(firstProgress, kept);  // the resumed part counts first
    EXPECT_EQ(progress, size);
    EXPECT_TRUE(sameFiles(onDevice("up.bin"), local("up.bin")));
    EXPECT_FALSE(fs::exists(part));
}

// Messages count from 0, so number 3 is the third data message and the file must stop at 2 MiB. A
// changed, repeated or left-out message shows up as a decryption failure, an oversized one already
// as a bad frame. In each case the link closes, as the messages after the fault can no longer be
// relied on.
TEST_F(Transfers, AFaultyDataMessageLeavesOnlyTheBytesBeforeIt) {
    writePatternFile(onDevice("f.bin"), 5 * MiB, 5);
    struct Case {
        Fault fault;
        const char* error;
    } cases[] = {{Fault::tamper, "cannot decrypt"},
                 {Fault::replay, "cannot decrypt"},
                 {Fault::skip, "cannot decrypt"},
                 {Fault::oversize, "bad frame"}};
    for (const auto& c : cases) {
        device.setFault(c.fault, 3);  // the reply and two data messages are good
        ASSERT_TRUE(connect());
        std::string error;
        EXPECT_FALSE(link.download("/f.bin", local("f.part").string(), 0, error)) << c.error;
        EXPECT_EQ(error, c.error);
        EXPECT_FALSE(link.isOpen());
        EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(local("f.part"))), 2 * MiB) << c.error;
        EXPECT_TRUE(startsWith(local("f.part"), onDevice("f.bin"))) << c.error;
    }
}

// One link serves all the cases, so a refusal or a size mismatch in one must not disturb the next.
TEST_F(Transfers, DownloadIntoAnExistingFile) {
    writeFile(onDevice("ten.txt"), "0123456789");
    writeFile(onDevice("empty.txt"), "");
    struct Case {
        std::string devicePath;
        std::int64_t offset;
        std::string before;  // the local file's contents before the download
        std::string code;    // jsonError of the returned reply
        std::string error;
        // Kept apart from an empty string, which means that the file exists with no bytes, as
        // after downloading empty.txt.
        std::optional<std::string> after;  // nullopt: the local file is gone
        const char* why;
    } cases[] = {
        {"/ten.txt", 0, "old contents", "", "", "0123456789", "offset 0 replaces what was there"},
        {"/ten.txt", 5, "abcdefghij", "", "", "abcde56789", "offset 5 keeps five bytes and appends"},
        {"/empty.txt", 0, "old", "", "", "", "an empty file: no data, one end message"},
        {"/missing.txt", 0, "keep", "notFound", "notFound", "keep",
         "the device's refusal leaves the file alone"},
        {"/ten.txt", 20, "x", "size", "size mismatch", std::nullopt,
         "an offset past the end cannot complete it"},
    };
    ASSERT_TRUE(connect());
    for (const auto& c : cases) {
        // Written anew for each case, as the one before may have changed or removed the file.
        writeFile(local("t.part"), c.before);
        std::string error;
        auto reply = link.download(c.devicePath, local("t.part").string(), c.offset, error);
        ASSERT_TRUE(reply) << c.why;
        EXPECT_EQ(jsonError(reply), c.code) << c.why;
        EXPECT_EQ(error, c.error) << c.why;
        EXPECT_EQ(fs::exists(local("t.part")), c.after.has_value()) << c.why;
        if (c.after) {
            EXPECT_EQ(readFile(local("t.part")), *c.after) << c.why;
        }
    }
    EXPECT_TRUE(link.isOpen());
}

TEST_F(Transfers, UploadRefusalsAndShortFiles) {
    writeFile(local("five.txt"), "12345");
    ASSERT_TRUE(connect());
    std::string error;
    // A local file shorter than announced: what it has goes, and the device says the size is wrong.
    auto reply = link.upload("/five.txt", local("five.txt").string(), 10, 0, error);
    ASSERT_TRUE(reply);
    EXPECT_EQ(jsonError(reply), "failed");
    EXPECT_EQ(error, "failed");
    EXPECT_FALSE(fs::exists(onDevice("five.txt")));

    error.clear();
    // The device does not create missing parent folders for an upload; it refuses before any data
    // is sent.
    reply = link.upload("/no/such/folder.txt", local("five.txt").string(), 5, 0, error);
    EXPECT_EQ(jsonError(reply), "notFound");
    EXPECT_EQ(error, "notFound");

    device.setFreeSpace(150 * MiB);  // 150 MiB free minus the 100 MiB reserve is below 60 MiB
    link.bye();
    ASSERT_TRUE(connect());
    error.clear();
    // The local file has only 5 bytes, so the refusal must come from the announced 60 MiB. Had the
    // transfer gone ahead, the short file would have ended in "failed" instead.
    reply = link.upload("/five.txt", local("five.txt").string(), 60 * MiB, 0, error);
    EXPECT_EQ(jsonError(reply), "noSpace");
    EXPECT_EQ(error, "noSpace");
    EXPECT_TRUE(link.isOpen());
}

// Transfers against a peer whose every message the test writes itself.
struct ScriptedTransfers : ::testing::Test {
    TempDir dir;
    KeyedPair pair;
    std::string error;
    // Each report is kept separately, so tests can check how the bytes were split and not only
    // their sum.
    std::vector<std::int64_t> progress;

    ScriptedTransfers() {
        pair.client.onBytes = [this](std::int64_t n) { progress.push_back(n); };
    }
    // Tests call this before the client asks, and the short answer waits in the socket until the
    // client reads it. That is why most of these tests need no second thread.
    void peerSends(Kind kind, const std::string& payload) {
        ASSERT_TRUE(pair.server.sendMessage(kind, bytesOf(payload)));
    }
    // The kinds and payloads the peer received, up to and including the first end message or `count`
    // messages.
    std::vector<std::string> peerReceived(std::size_t count) {
        std::vector<std::string> seen;
        // Waits for exactly `count` messages unless the link ends first, so asking for more than
        // the client sends blocks while the link is open. An entry is the kind number and the
        // payload: "5:3456789" is data and "6:" an end message without payload.
        while (seen.size() < count) {
            auto m = pair.server.receiveMessage();
            if (!m) break;
            seen.push_back(std::to_string(m->kind) + ":" + textOf(m->payload));
        }
        return seen;
    }
};

// The announced size decides: nine bytes of ten with a proper end are a mismatch and the file
// goes, while three of ten on a broken link are kept for a resume. Eight bytes where four were
// announced can never become the right file, so they go even when the link breaks.
TEST_F(ScriptedTransfers, DownloadJudgesTheOutcomeByTheAnnouncedSize) {
    struct Case {
        std::vector<std::pair<Kind, std::string>> script;
        bool hangUp;
        bool replied;
        std::string code;
        std::string error;
        std::optional<std::string> file;
        const char* why;
    } cases[] = {
        {{{Kind::response, R"({"size":10,"m":5})"}, {Kind::data, "012345678"}, {Kind::end, ""}},
         false,
         true,
         "size",
         "size mismatch",
         std::nullopt,
         "one byte fewer than announced"},
        {{{Kind::response, R"({"size":4,"m":5})"}, {Kind::data, "abcdefgh"}, {Kind::end, ""}},
         false,
         true,
         "size",
         "size mismatch",
         std::nullopt,
         "more bytes than announced"},
        {{{Kind::response, R"({"size":4,"m":5})"}, {Kind::data, "abcdefgh"}},
         true,
         false,
         "",
         "connection lost",
         std::nullopt,
         "too many bytes, then the link broke: nothing kept"},
        {{{Kind::response, R"({"size":10,"m":5})"}, {Kind::data, "abc"}},
         true,
         false,
         "",
         "connection lost",
         "abc",
         "the link broke: the partial file stays for a resume"},
        {{{Kind::response, R"({"size":10,"m":5})"}, {Kind::data, "abc"}, {Kind::response, "{}"}},
         false,
         false,
         "",
         "",
         "abc",
         "another kind mid-transfer: no new text, partial kept"},
    };
    for (const auto& c : cases) {
        // Several cases leave the link closed or in the middle of a transfer, so each gets a pair
        // of its own.
        KeyedPair fresh;
        for (const auto& [kind, payload] : c.script)
            ASSERT_TRUE(fresh.server.sendMessage(kind, bytesOf(payload)));
        // What was sent before the close is still delivered, so the client reads the whole script
        // and then finds the link gone.
        if (c.hangUp) fresh.server.close();
        const fs::path target = dir / "d.part";
        // Must be empty beforehand: the last case expects download to fail without writing a text
        // of its own.
        error.clear();
        auto reply = fresh.client.download("/d", target.string(), 0, error);
        EXPECT_EQ(reply.has_value(), c.replied) << c.why;
        if (reply) {
            EXPECT_EQ(jsonError(reply), c.code) << c.why;
        }
        EXPECT_EQ(error, c.error) << c.why;
        EXPECT_EQ(fs::exists(target), c.file.has_value()) << c.why;
        if (c.file) {
            EXPECT_EQ(readFile(target), *c.file) << c.why;
        }
        fs::remove(target);
    }
}

// The target's folder does not exist, so the file cannot be opened. The data messages are on their
// way regardless and have to be read up to the end message; otherwise the next request would take
// one of them for its reply.
TEST_F(ScriptedTransfers, DownloadThatCannotWriteStillReadsEveryMessage) {
    peerSends(Kind::response, R"({"size":6,"m":1})");
    peerSends(Kind::data, "abc");
    peerSends(Kind::data, "def");
    peerSends(Kind::end, "");
    peerSends(Kind::response, R"({"after":true})");
    auto reply = pair.client.download("/d", (dir / "no" / "folder" / "d.part").string(), 0, error);
    ASSERT_TRUE(reply);
    EXPECT_EQ(jsonError(reply), "localWrite");
    EXPECT_EQ(error, "cannot write file");
    EXPECT_EQ(progress, (std::vector<std::int64_t>{3, 3}));
    // The link is in step: the next reply is the next request's.
    auto next = pair.client.request({{"op", "info"}});
    ASSERT_TRUE(next);
    EXPECT_TRUE(jsonBool(*next, "after"));
}

// Files of many pieces are written behind the receiving thread: a fault there
// must still stop the writing, keep the link in step and remove the file.
TEST_F(ScriptedTransfers, ManyPieceDownloadStopsWritingAtAFaultAndReadsToTheEnd) {
    // In the first case the fourth piece exceeds the announced 3 MiB. In the second the limit is
    // 1.5 MiB: the first piece fits, and the second, from 1 to 2 MiB, gets only half its bytes
    // written.
    struct Case {
        std::int64_t announced;
        rlim_t fileLimit;
        const char* code;
        const char* error;
        const char* why;
    } cases[] = {
        {3 * MiB, RLIM_INFINITY, "size", "size mismatch", "four pieces where three were announced"},
        {4 * MiB, 3 * MiB / 2, "localWrite", "cannot write file", "the second piece's write falls short"},
    };
    const std::string piece(MiB, 'x');
    const fs::path target = dir / "d.part";
    // A write past the file size limit fails instead of ending the process.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    for (const auto& c : cases) {
        KeyedPair fresh;
        fresh.client.onBytes = [this](std::int64_t n) { progress.push_back(n); };
        // Four MiB may not fit in the socket's buffer, so the peer has to send while the client
        // reads. Sending it all first from this thread could block for good.
        std::thread peer([&] {
            fresh.server.sendMessage(Kind::response,
                                     bytesOf(R"({"size":)" + std::to_string(c.announced) + "}"));
            for (int i = 0; i < 4; ++i) fresh.server.sendMessage(Kind::data, bytesOf(piece));
            fresh.server.sendMessage(Kind::end, {});
            fresh.server.sendMessage(Kind::response, bytesOf(R"({"after":true})"));
        });
        rlimit previous{};
        getrlimit(RLIMIT_FSIZE, &previous);
        rlimit limited = previous;
        // Only the soft limit is lowered. The hard limit stays, so the previous value can be put
        // back without privileges.
        limited.rlim_cur = c.fileLimit;
        setrlimit(RLIMIT_FSIZE, &limited);
        progress.clear();
        error.clear();
        auto reply = fresh.client.download("/d", target.string(), 0, error);
        // The limit holds for the whole process, so it is lifted right after the download, before
        // anything else writes a file.
        setrlimit(RLIMIT_FSIZE, &previous);
        // Comes before the first ASSERT, which may return from the test: destroying a thread that
        // is still joinable would end the process.
        peer.join();
        ASSERT_TRUE(reply) << c.why;
        EXPECT_EQ(jsonError(reply), c.code) << c.why;
        EXPECT_EQ(error, c.error) << c.why;
        EXPECT_FALSE(fs::exists(target)) << c.why;
        // All four pieces are reported in both cases, although writing stops earlier in the
        // second. Progress follows what was received, not what reached the disk.
        EXPECT_EQ(progress, std::vector<std::int64_t>(4, MiB)) << c.why;
        auto next = fresh.client.request({{"op", "info"}});
        ASSERT_TRUE(next) << c.why;
        EXPECT_TRUE(jsonBool(*next, "after")) << c.why;
    }
    std::signal(SIGXFSZ, previousHandler);
}

// An upload may start only on a true "ready". A missing, false or text value is turned into the
// error notReady, while a refusal from the device keeps its own code.
TEST_F(ScriptedTransfers, UploadWithoutReadyIsAFailure) {
    writeFile(dir / "f.txt", "0123456789");
    struct Case {
        std::string reply;
        std::string code;
        std::string error;
    } cases[] = {
        {R"({})", "notReady", "not ready"},  // neither accepted nor refused
        {R"({"ready":false})", "notReady", "not ready"},
        {R"({"ready":"yes"})", "notReady", "not ready"},
        {R"({"error":"noSpace","message":"noSpace"})", "noSpace", "noSpace"},
    };
    for (const auto& c : cases) {
        peerSends(Kind::response, c.reply);
        error.clear();
        auto reply = pair.client.upload("/f.txt", (dir / "f.txt").string(), 10, 0, error);
        ASSERT_TRUE(reply) << c.reply;
        EXPECT_EQ(jsonError(reply), c.code) << c.reply;
        EXPECT_EQ(error, c.error) << c.reply;
        // Only the request went out: no data and no end message.
        auto seen = peerReceived(1);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0], R"(3:{"m":0,"op":"write","path":"/f.txt","resume":true,"size":10})");
    }
    EXPECT_TRUE(progress.empty());
}

// The offset is brought into the range 0 to the file's size: -4 becomes 0 and 100 becomes 10. The
// part the device already has is reported first, so offset 3 gives reports of 3 and 7, and offset
// 100 a single 10 with nothing but the end message sent. A start at 0 gives no separate report.
TEST_F(ScriptedTransfers, UploadSendsFromTheOffsetTheDeviceAsksFor) {
    writeFile(dir / "f.txt", "0123456789");
    struct Case {
        std::string ready;
        std::vector<std::string> sent;  // what the peer receives after the request
        std::vector<std::int64_t> progress;
        const char* why;
    } cases[] = {
        {R"({"ready":true,"offset":3})", {"5:3456789", "6:"}, {3, 7}, "a resume"},
        {R"({"ready":true})", {"5:0123456789", "6:"}, {10}, "no offset: from the start"},
        {R"({"ready":true,"offset":100})", {"6:"}, {10}, "an offset past the size: no data at all"},
        {R"({"ready":1,"offset":-4})",
         {"5:0123456789", "6:"},
         {10},
         "a number counts as ready; negative is 0"},
    };
    for (const auto& c : cases) {
        peerSends(Kind::response, c.ready);
        // Both answers are queued up front: the first lets the upload begin, the second is read
        // after the end message and becomes the returned reply.
        peerSends(Kind::response, R"({"ok":true,"m":77,"i":9})");
        progress.clear();
        error.clear();
        auto reply = pair.client.upload("/f.txt", (dir / "f.txt").string(), 10, 77, error);
        ASSERT_TRUE(reply) << c.why;
        EXPECT_EQ(jsonInt(*reply, "i", 0), 9) << c.why;
        EXPECT_EQ(error, "") << c.why;
        EXPECT_EQ(progress, c.progress) << c.why;
        auto seen = peerReceived(1 + c.sent.size());
        // Drops the write request, leaving the data and end messages to compare.
        seen.erase(seen.begin());
        EXPECT_EQ(seen, c.sent) << c.why;

        // The same from the file's bytes read ahead of the answer.
        progress.clear();
        // sendUpload takes the file's bytes and the device's answer directly. It sends no request
        // and waits for no final reply, so the peer sees just the data and end messages.
        ASSERT_TRUE(pair.client.sendUpload(bytesOf("0123456789"), *parseJsonObject(c.ready), 10)) << c.why;
        EXPECT_EQ(progress, c.progress) << c.why;
        EXPECT_EQ(peerReceived(c.sent.size()), c.sent) << c.why;
    }
}

TEST_F(ScriptedTransfers, UploadOfAMissingFileSendsNothing) {
    auto reply = pair.client.upload("/x", (dir / "missing").string(), 5, 0, error);
    EXPECT_EQ(*reply, Json({{"error", "localRead"}}));
    EXPECT_EQ(error, "locked");
    // The bye acts as a marker: it is the first message the peer receives, so the failed upload
    // sent nothing before it.
    pair.client.bye();
    EXPECT_EQ(peerReceived(1), std::vector<std::string>{R"(3:{"op":"bye"})"});
}

TEST_F(ScriptedTransfers, ByeSendsOneRequestOnlyOnAnOpenKeyedLink) {
    pair.client.bye();
    EXPECT_FALSE(pair.client.isOpen());
    pair.client.bye();  // closed: nothing more
    // Asks for two messages to show that there is only one. The second receive finds the link
    // closed and ends the loop, which also leaves "connection lost" as the server's last error.
    EXPECT_EQ(peerReceived(2), std::vector<std::string>{R"(3:{"op":"bye"})"});
    EXPECT_EQ(pair.server.lastError(), "connection lost");
}

}  // namespace
}  // namespace tw::test

#include <sys/inotify.h>
#include <unistd.h>

#include <map>

#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include "AppProcess.h"
#include "support/TempDir.h"
#include "support/Waiting.h"

namespace tw::test {
namespace {

namespace fs = std::filesystem;

// Writes a command file as a driver would and waits until the log holds `expected`.
bool logged(const Instance& app, const std::string& batch, const std::string& expected) {
    const std::size_t before = readFile(app.hooks / "out.txt").size();
    writeFile(app.hooks / "cmd.tmp", batch);
    fs::rename(app.hooks / "cmd.tmp", app.hooks / "cmd");
    return eventually(
        [&] { return readFile(app.hooks / "out.txt").find(expected, before) != std::string::npos; });
}

// Counts the reads of files in a folder that ended, by name, from the kernel's notices.
class FileReads {
public:
    explicit FileReads(const fs::path& folder)
        : notices(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
          watch(::inotify_add_watch(notices, folder.c_str(), IN_CLOSE_NOWRITE)) {}
    ~FileReads() { ::close(notices); }

    int count(const std::string& name) {
        alignas(inotify_event) char buffer[4096];
        ssize_t got = 0;
        while ((got = ::read(notices, buffer, sizeof buffer)) > 0)
            for (char* at = buffer; at < buffer + got;) {
                const auto* notice = reinterpret_cast<const inotify_event*>(at);
                if (notice->wd == watch && notice->len > 0) ++seen[notice->name];
                at += sizeof(inotify_event) + notice->len;
            }
        return seen[name];
    }

private:
    const int notices;
    const int watch;
    std::map<std::string, int> seen;
};

std::size_t pixelsOf(const QImage& image, QRgb colour) {
    std::size_t count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) count += image.pixel(x, y) == colour;
    return count;
}

TEST(TestHooksEndToEnd, SnapshotsAreRealPicturesInBothThemes) {
    TempDir dir;
    Instance one(dir.path());
    AppProcess app(one.home, one.arguments());
    one.ready();
    ASSERT_TRUE(
        AppProcess::command(one.hooks, "theme light\nsnap light\ntheme dark\nsnap dark\naddpair\nsnap\n"));

    const QImage light((one.hooks / "light.png").c_str()), dark((one.hooks / "dark.png").c_str());
    ASSERT_FALSE(light.isNull());
    ASSERT_EQ(light.size(), dark.size());
    EXPECT_GE(light.width(), 400);
    // A corner of the window holds only its background.
    const QPoint corner(light.width() - 6, light.height() - 6);
    EXPECT_GT(QColor(light.pixel(corner)).lightness(), QColor(dark.pixel(corner)).lightness() + 60)
        << "the light window is drawn on a light background, the dark one on a dark background";

    for (const char* name : {"light", "dark"}) {
        const QImage menuLight((one.hooks / (std::string(name) + "-menubar-light.png")).c_str());
        const QImage menuDark((one.hooks / (std::string(name) + "-menubar-dark.png")).c_str());
        ASSERT_EQ(menuLight.size(), QSize(72, 72)) << name;
        ASSERT_EQ(menuDark.size(), QSize(72, 72)) << name;
        EXPECT_EQ(menuLight.pixel(0, 0), qRgb(255, 255, 255));
        EXPECT_EQ(menuDark.pixel(0, 0), qRgb(0, 0, 0));
        // The glyph fills a good part of the square, in the other colour.
        EXPECT_GT(pixelsOf(menuLight, qRgb(0, 0, 0)), 500u);
        EXPECT_EQ(pixelsOf(menuLight, qRgb(0, 0, 0)), pixelsOf(menuDark, qRgb(255, 255, 255)));
    }
    EXPECT_FALSE(fs::exists(one.hooks / "light-sheet.png")) << "no sheet was open";
    EXPECT_FALSE(fs::exists(one.hooks / "light-link.png")) << "no prompt was open";
    EXPECT_FALSE(QImage((one.hooks / "snap.png").c_str()).isNull()) << "no name gives the name snap";
    EXPECT_FALSE(QImage((one.hooks / "snap-sheet.png").c_str()).isNull()) << "the open sheet has its picture";
    EXPECT_EQ(AppProcess::state(one.hooks).value()["sheet"], 1);
}

// The sidebar draws the model's update card a round of the event loop after it changed: a
// snapshot on the next line shows it all the same.
TEST(TestHooksEndToEnd, TheNextLineSeesWhatTheLastOneChanged) {
    TempDir dir;
    Instance one(dir.path());
    AppProcess app(one.home, one.arguments());
    one.ready();
    ASSERT_TRUE(AppProcess::command(
        one.hooks, "snap before\nupdate available 9.9|Notes\nsnap offered\nupdate\nsnap after\n"));
    const QImage before((one.hooks / "before.png").c_str()), offered((one.hooks / "offered.png").c_str()),
        after((one.hooks / "after.png").c_str());
    ASSERT_FALSE(before.isNull());
    EXPECT_NE(before, offered) << "the card is in the picture";
    EXPECT_EQ(before, after) << "and gone again";
}

TEST(TestHooksEndToEnd, SnapshotBeforeTheWindowWasMadeWritesNothing) {
    TempDir dir;
    Instance one(dir.path());
    AppProcess app(one.home, one.arguments({"--login-launch"}));
    one.ready();
    ASSERT_TRUE(AppProcess::command(one.hooks, "snap early\n"));
    for (const auto& entry : fs::directory_iterator(one.hooks))
        EXPECT_FALSE(entry.path().filename().string().starts_with("early")) << entry.path();
}

TEST(TestHooksEndToEnd, MalformedCommandFilesLeaveTheAppRunning) {
    TempDir dir;
    Instance one(dir.path());
    AppProcess app(one.home, one.arguments());
    one.ready();

    // Control bytes and a NUL are text like any other: an unknown verb, logged as the rest.
    const std::string binary("bo\0gus \x01\x02\x7f", 10);
    EXPECT_TRUE(logged(one, binary + "\n", "unknown bo" + std::string(1, '\0') + "gus\nok " + binary + "\n"));

    // A file of a few megabytes is run whole, not cut short.
    const std::string huge = "bogus " + std::string(3 << 20, 'x');
    EXPECT_TRUE(logged(one, huge + "\n", "unknown bogus\nok " + huge + "\n"));

    // Arguments that do not fit do nothing; a snapshot name never leaves the folder.
    EXPECT_TRUE(logged(
        one, "select five\nselect 9\nselect  0\nallow 0\nremovepair -1\nrename\nlink yes\nsnap ../escape\n",
        "ok select five\nok select 9\nok select  0\nok allow 0\nok removepair -1\nok rename\n"
        "ok link yes\nok snap ../escape\n"));
    EXPECT_FALSE(fs::exists(dir / "escape.png"));
    // A link where a picture goes is not written through; the other pictures are still made.
    writeFile(dir / "target", "mine");
    fs::create_symlink(dir / "target", one.hooks / "linked.png");
    EXPECT_TRUE(logged(one, "snap linked\n", "ok snap linked\n"));
    EXPECT_EQ(readFile(dir / "target"), "mine");
    EXPECT_TRUE(fs::exists(one.hooks / "linked-menubar-dark.png"));
    EXPECT_TRUE(logged(one, "Show me\n", "unknown Show\nok Show me\n")) << "verbs are case-sensitive";

    // Bytes that are not UTF-8: read on every poll, left where they are and never run. A second
    // read shows that the poll that read them first has passed them by.
    FileReads reads(one.hooks);
    writeFile(one.hooks / "cmd.tmp", "\xff\xfequit\n");
    fs::rename(one.hooks / "cmd.tmp", one.hooks / "cmd");
    EXPECT_TRUE(eventually([&] { return reads.count("cmd") >= 2 || !app.running(); }));
    EXPECT_TRUE(fs::exists(one.hooks / "cmd"));

    EXPECT_TRUE(app.running());
    EXPECT_EQ(readFile(one.hooks / "out.txt").find("quit"), std::string::npos);
    ASSERT_TRUE(AppProcess::state(one.hooks)) << "a good command file replacing them runs";
    EXPECT_NE(AppProcess::state(one.hooks).value()["serverPort"], 0);
}

}  // namespace
}  // namespace tw::test

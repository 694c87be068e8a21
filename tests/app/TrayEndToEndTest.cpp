#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <string>
#include <vector>

#include "AppProcess.h"
#include "support/TempDir.h"
#include "support/Waiting.h"

extern char** environ;

namespace tw::test {
namespace {

// A tray host along the top left of the screen: trayer, its panel in one solid colour.
class TrayHost {
public:
    static constexpr int width = 120;
    static constexpr int height = 28;

    explicit TrayHost(const QColor& panel) {
        std::vector<std::string> arguments{"trayer",
                                           "--edge",
                                           "top",
                                           "--align",
                                           "left",
                                           "--widthtype",
                                           "pixel",
                                           "--width",
                                           std::to_string(width),
                                           "--height",
                                           std::to_string(height),
                                           "--tint",
                                           "0x" + panel.name().mid(1).toStdString(),
                                           "--transparent",
                                           "true",
                                           "--alpha",
                                           "0"};
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        if (::posix_spawnp(&pid, "trayer", nullptr, nullptr, argv.data(), environ) != 0) pid = -1;
    }
    ~TrayHost() {
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
    bool started() const { return pid > 0; }

private:
    pid_t pid = -1;
};

// The tray's pixels that are clearly black or clearly white: the items' ink on the panel.
struct Ink {
    int black = 0;
    int white = 0;
};

Ink trayInk() {
    const QImage shot = QGuiApplication::primaryScreen()
                            ->grabWindow(0, 0, 0, TrayHost::width, TrayHost::height)
                            .toImage()
                            .convertToFormat(QImage::Format_RGB32);
    Ink ink;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            const int low = std::min({c.red(), c.green(), c.blue()});
            const int high = std::max({c.red(), c.green(), c.blue()});
            if (high < 20) ++ink.black;
            if (low > 245) ++ink.white;
        }
    return ink;
}

// A real tray host on the X server: the item shows the glyph, black on a light panel and white on a dark
// one, whatever the desktop's palette says (here Qt's default, a light one).
TEST(TrayEndToEnd, TheItemShowsTheGlyphInTheInkItsPanelNeeds) {
    int argc = 1;
    char name[] = "app_e2e_test";
    char* argv[] = {name, nullptr};
    QGuiApplication screen(argc, argv);
    for (const QColor panel : {QColor(0x20, 0x24, 0x28), QColor(0xd0, 0xd4, 0xd8)}) {
        const bool dark = panel.lightness() < 128;
        SCOPED_TRACE(dark ? "dark panel" : "light panel");
        TempDir dir;
        Instance one(dir.path());
        TrayHost tray(panel);
        ASSERT_TRUE(tray.started());
        AppProcess app(one.home, one.arguments({"--login-launch"}));
        one.ready();
        Ink ink;
        EXPECT_TRUE(eventually(
            [&] {
                ink = trayInk();
                const int wanted = dark ? ink.white : ink.black;
                const int unwanted = dark ? ink.black : ink.white;
                return wanted > 100 && unwanted == 0;
            },
            10s))
            << "black " << ink.black << ", white " << ink.white;
    }
}

}  // namespace
}  // namespace tw::test

#include "updates/ProductUpdater.h"

#include <QCoreApplication>
#include <QStandardPaths>

// A test build may point the updater at its own feed and key; a release build carries ours.
#ifndef TWINSHELF_UPDATE_FEED
#define TWINSHELF_UPDATE_FEED "https://twinshelf.app/updates/feed.json"
#endif
#ifndef TWINSHELF_UPDATE_KEY
#define TWINSHELF_UPDATE_KEY "f4a3d979fa6458a1253f74a7f47a91e97d7376cbc866ae203a2c91b3fe82db70"
#endif

namespace tw {

std::unique_ptr<FeedUpdater> makeProductUpdater(QSettings& settings, UpdateUserDriver& driver,
                                                std::function<void(const QString& executable)> relaunch) {
    const InstallRoot install = perUserInstallRoot(QCoreApplication::applicationFilePath());
    if (!install.root) {
        updaterLog(QStringLiteral("not started: ") + install.whyNot);
        return nullptr;
    }
    UpdaterConfig config;
#ifdef TWINSHELF_TEST_UPDATE_FROM_ENVIRONMENT
    // Only the install test's own builds: its feed listens on a port and signs with a key made as it runs.
    config.feedUrl = QUrl(qEnvironmentVariable("TWINSHELF_TEST_UPDATE_FEED"));
    config.publicKey = QByteArray::fromHex(qgetenv("TWINSHELF_TEST_UPDATE_KEY"));
#else
    config.feedUrl = QUrl(QStringLiteral(TWINSHELF_UPDATE_FEED));
    config.publicKey = QByteArray::fromHex(TWINSHELF_UPDATE_KEY);
#endif
    config.currentVersion = QCoreApplication::applicationVersion();
    config.installRoot = *install.root;
    config.cacheFolder = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
                         QStringLiteral("/Twinshelf/updates");
    config.relaunch = std::move(relaunch);
    return std::make_unique<FeedUpdater>(std::move(config), settings, driver);
}

}  // namespace tw

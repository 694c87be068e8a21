#pragma once

#include <QString>

#include <atomic>
#include <optional>

namespace tw {

// A problem as a short text for the log and the error window; none means it went through.
using Problem = std::optional<QString>;

// The install root this executable runs from, when it is a per-user install laid out as
// <root>/versions/<version>/bin/twinshelf with <root>/current linking to one version; otherwise
// the reason the updater stays off (a system install under /usr is updated by the package manager).
struct InstallRoot {
    std::optional<QString> root;
    QString whyNot;
};
InstallRoot perUserInstallRoot(const QString& executable);

// Checks the archive (checkArchive), extracts it into <root>/versions/<version> (through
// <version>.staging) and makes sure it holds an executable bin/twinshelf. Setting stop from
// another thread ends it, leaving no new folder. Blocks: not for the GUI thread.
Problem unpackVersion(const QString& root, const QString& version, const QString& archive,
                      const std::atomic<bool>* stop = nullptr);

// Points <root>/current at versions/<version> in one rename.
Problem switchCurrent(const QString& root, const QString& version);

// The executable of the current version.
QString currentExecutable(const QString& root);

// Replaces this process with executable, passing arguments (argv[0] first); returns only on failure.
Problem relaunchInto(const QString& executable, const QStringList& arguments);

}  // namespace tw

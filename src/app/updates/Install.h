#pragma once

#include <QString>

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

// Lists the archive with tar and refuses it when an entry is absolute, has a ".." component, is
// anything but a file, folder or a link that stays inside the archive.
Problem checkArchive(const QString& archive);

// Extracts a checked archive into <root>/versions/<version> (through <version>.staging) and
// makes sure it holds an executable bin/twinshelf.
Problem unpackVersion(const QString& root, const QString& version, const QString& archive);

// Points <root>/current at versions/<version> in one rename.
Problem switchCurrent(const QString& root, const QString& version);

// The executable of the current version.
QString currentExecutable(const QString& root);

// Replaces this process with executable, passing arguments (argv[0] first); returns only on failure.
Problem relaunchInto(const QString& executable, const QStringList& arguments);

}  // namespace tw

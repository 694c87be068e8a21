/*
 * Handles the per-user install on disk: finds its root, puts a new version beside the others,
 * moves the current link to it and replaces the process with the program behind that link.
 * unpackVersion has to succeed before switchCurrent is called, and relaunchInto comes after both.
 * The version folder and the link are each prepared under another name and then renamed, so
 * neither shows up half made.
 */
#include "updates/Install.h"

#include "updates/ArchiveCheck.h"
#include "updates/Tar.h"

#include <QDir>
#include <QFileInfo>

#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <vector>

namespace tw {
namespace {

const QString kExecutable = QStringLiteral("bin/twinshelf");

}  // namespace

InstallRoot perUserInstallRoot(const QString& executable) {
    const QString exe = QDir::cleanPath(executable);
    if (exe.startsWith(QLatin1String("/usr/")))
        return {std::nullopt,
                QStringLiteral("installed under /usr; the system's package manager updates it")};
    const QDir bin = QFileInfo(exe).dir();
    // cdUp changes the folder it is called on, hence the copies. For
    // /opt/tw/versions/1.2/bin/twinshelf, bin is /opt/tw/versions/1.2/bin, version is
    // /opt/tw/versions/1.2, versions is /opt/tw/versions and root is /opt/tw.
    QDir version = bin, versions = bin;
    version.cdUp();
    versions = version;
    versions.cdUp();
    QDir root = versions;
    root.cdUp();
    const QFileInfo current(root.filePath(QStringLiteral("current")));
    if (bin.dirName() != QLatin1String("bin") || versions.dirName() != QLatin1String("versions") ||
        !current.isSymLink())
        return {std::nullopt, QStringLiteral("not a per-user install (%1)").arg(exe)};
    return {root.absolutePath(), {}};
}

Problem unpackVersion(const QString& root, const QString& version, const QString& archive,
                      const std::atomic<bool>* stop) {
    if (const Problem p = checkArchive(archive, stop)) return p;
    QDir versions(root + QStringLiteral("/versions"));
    const QString staging = versions.filePath(version + QStringLiteral(".staging"));
    const QString target = versions.filePath(version);
    // A run that was cut short may have left files here, and they would end up in the new version.
    QDir(staging).removeRecursively();
    if (!versions.mkpath(staging)) return QStringLiteral("could not create %1").arg(staging);
    Problem problem =
        runTar({QStringLiteral("-x"), QStringLiteral("-f"), archive, QStringLiteral("-C"), staging,
                QStringLiteral("--no-same-owner"), QStringLiteral("--no-same-permissions")},
               {}, stop);
    const QFileInfo exe(staging + QLatin1Char('/') + kExecutable);
    // isFile follows links, so a link to a program elsewhere would pass without the isSymLink
    // test.
    if (!problem && (!exe.isFile() || exe.isSymLink() || !exe.isExecutable()))
        problem = QStringLiteral("the update archive has no program %1").arg(kExecutable);
    if (!problem) {
        // rename cannot replace a folder that has files in it, so an earlier copy of this version
        // goes first, and only once the new one has passed the checks.
        QDir(target).removeRecursively();
        if (::rename(QFile::encodeName(staging).constData(), QFile::encodeName(target).constData()) != 0)
            problem = QStringLiteral("could not move the new version in place: %1").arg(std::strerror(errno));
    }
    if (problem) QDir(staging).removeRecursively();
    return problem;
}

Problem switchCurrent(const QString& root, const QString& version) {
    const QByteArray next = QFile::encodeName(root + QStringLiteral("/current.next"));
    const QByteArray current = QFile::encodeName(root + QStringLiteral("/current"));
    // Relative to the folder of the link, so the link still holds when the whole root is moved.
    const QByteArray target = QFile::encodeName(QStringLiteral("versions/") + version);
    ::unlink(next.constData());
    // symlink fails if the name exists, so the link is made as current.next; rename then replaces
    // current in one step, and there is no moment without a current version.
    if (::symlink(target.constData(), next.constData()) != 0 ||
        ::rename(next.constData(), current.constData()) != 0) {
        // Read before unlink, which can change errno.
        const QString why = QString::fromLocal8Bit(std::strerror(errno));
        ::unlink(next.constData());
        return QStringLiteral("could not switch to the new version: %1").arg(why);
    }
    return std::nullopt;
}

QString currentExecutable(const QString& root) {
    return root + QStringLiteral("/current/") + kExecutable;
}

Problem relaunchInto(const QString& executable, const QStringList& arguments) {
    const QByteArray path = QFile::encodeName(executable);
    // storage owns the bytes that argv points to, so it must live until execv; the null pointer at
    // the end marks the end of the list.
    std::vector<QByteArray> storage;
    for (const auto& a : arguments) storage.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (auto& a : storage) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(path.constData(), argv.data());
    return QStringLiteral("could not start %1: %2")
        .arg(executable, QString::fromLocal8Bit(std::strerror(errno)));
}

}  // namespace tw

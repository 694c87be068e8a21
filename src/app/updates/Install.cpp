/*
 * Installs an update beside the running version and switches over to it. perUserInstallRoot finds
 * the folder to work in, unpackVersion checks and extracts the archive into its own version
 * folder, switchCurrent moves the "current" link, and relaunchInto replaces the process. Each step
 * reports failure as a Problem text and shares nothing with the others but paths on disk, so the
 * link should move only after unpacking has succeeded.
 */
#include "app/updates/Install.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <vector>

namespace tw {
namespace {

// Limits each tar run to two minutes, during which the calling thread is blocked.
constexpr int kTarTimeoutMs = 120000;
const QString kExecutable = QStringLiteral("bin/twinshelf");

struct TarRun {
    Problem problem;
    QString out;
};

// tar through an argument vector: nothing from the archive or the feed reaches a shell.
TarRun runTar(const QStringList& arguments) {
    QProcess tar;
    tar.setProgram(QStringLiteral("tar"));
    tar.setArguments(arguments);
    tar.start();
    // A tar that could not be started also ends up here; it has no error output, so QProcess's own
    // message is used.
    if (!tar.waitForFinished(kTarTimeoutMs) || tar.exitStatus() != QProcess::NormalExit ||
        tar.exitCode() != 0) {
        tar.kill();
        tar.waitForFinished();
        const QString why = QString::fromLocal8Bit(tar.readAllStandardError()).trimmed();
        return {QStringLiteral("tar failed: %1").arg(why.isEmpty() ? tar.errorString() : why), {}};
    }
    return {std::nullopt, QString::fromLocal8Bit(tar.readAllStandardOutput())};
}

bool escapes(const QString& path) {
    if (path.startsWith(QLatin1Char('/'))) return true;
    // Whole components are compared, so "a/../b" is refused while "a..b" passes.
    for (const auto& part : path.split(QLatin1Char('/')))
        if (part == QLatin1String("..")) return true;
    return false;
}

// A link's target, resolved from the folder holding the link, must stay inside the archive.
bool linkEscapes(const QString& name, const QString& target) {
    if (target.startsWith(QLatin1Char('/'))) return true;
    // "/r" stands in for the archive's top folder. For the link "bin/a", the target "../lib/x"
    // cleans to "/r/lib/x" and stays inside, while "../../x" cleans to "/x" and escapes. The
    // closing slash in "/r/" keeps a sibling such as "/rx" from counting as inside.
    const QString joined =
        QDir::cleanPath(QFileInfo(QStringLiteral("/r/") + name).path() + QLatin1Char('/') + target);
    return joined != QLatin1String("/r") && !joined.startsWith(QLatin1String("/r/"));
}

}  // namespace

InstallRoot perUserInstallRoot(const QString& executable) {
    const QString exe = QDir::cleanPath(executable);
    if (exe.startsWith(QLatin1String("/usr/")))
        return {std::nullopt,
                QStringLiteral("installed under /usr; the system's package manager updates it")};
    // Walks up from the program: /home/u/app/versions/1.2/bin/twinshelf gives /home/u/app. The
    // path must name the version folder itself; one that goes through "current" has no "versions"
    // folder at the expected level and is refused.
    const QDir bin = QFileInfo(exe).dir();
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

Problem checkArchive(const QString& archive) {
    // -P shows names as stored; without it tar quietly strips a leading "/".
    const TarRun names = runTar({QStringLiteral("-t"), QStringLiteral("-P"), QStringLiteral("-f"), archive});
    if (names.problem) return names.problem;
    // The plain listing gives exact names and the verbose one adds types and link targets. They
    // are paired by position, so differing line counts refuse the archive.
    const TarRun details = runTar(
        {QStringLiteral("-t"), QStringLiteral("-v"), QStringLiteral("-P"), QStringLiteral("-f"), archive});
    if (details.problem) return details.problem;
    const QStringList nameLines = names.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QStringList detailLines = details.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (nameLines.isEmpty() || nameLines.size() != detailLines.size())
        return QStringLiteral("the update archive could not be listed");
    // "<mode> <owner> <size> <date> <time> <name>[ -> <target>]"
    static const QRegularExpression head(QStringLiteral("^(\\S)\\S{9} \\S+ +\\S+ \\S+ \\S+ "));
    for (qsizetype i = 0; i < nameLines.size(); ++i) {
        const QString& name = nameLines[i];
        const auto m = head.match(detailLines[i]);
        if (!m.hasMatch()) return QStringLiteral("the update archive could not be listed");
        if (escapes(name))
            return QStringLiteral("the update archive has an entry outside its folder: %1").arg(name);
        const QChar type = m.captured(1).at(0);
        if (type == QLatin1Char('-') || type == QLatin1Char('d')) continue;
        const QString rest = detailLines[i].mid(m.capturedEnd());
        // Using the known name to find the arrow keeps a name that itself contains " -> " from
        // being split in the wrong place.
        const QString arrow = name + QStringLiteral(" -> ");
        // Hard links, devices and other types are refused here, since only symbolic links carry
        // the type "l".
        if (type != QLatin1Char('l') || !rest.startsWith(arrow))
            return QStringLiteral("the update archive has an entry of a refused kind: %1").arg(name);
        if (linkEscapes(name, rest.mid(arrow.size())))
            return QStringLiteral("the update archive has a link pointing outside: %1").arg(name);
    }
    return std::nullopt;
}

Problem unpackVersion(const QString& root, const QString& version, const QString& archive) {
    // The check has to come first, because the extraction below relies on entry names and links
    // staying inside the staging folder.
    if (const Problem p = checkArchive(archive)) return p;
    QDir versions(root + QStringLiteral("/versions"));
    const QString staging = versions.filePath(version + QStringLiteral(".staging"));
    const QString target = versions.filePath(version);
    // Clears what an interrupted earlier attempt may have left, so old files cannot mix with the
    // new ones.
    QDir(staging).removeRecursively();
    if (!versions.mkpath(staging)) return QStringLiteral("could not create %1").arg(staging);
    // The files belong to the user running the update, and the umask applies to their permissions.
    const TarRun run =
        runTar({QStringLiteral("-x"), QStringLiteral("-f"), archive, QStringLiteral("-C"), staging,
                QStringLiteral("--no-same-owner"), QStringLiteral("--no-same-permissions")});
    const QFileInfo exe(staging + QLatin1Char('/') + kExecutable);
    Problem problem = run.problem;
    // QFileInfo follows links, so a link to a program would pass the other two tests; it is
    // refused explicitly.
    if (!problem && (!exe.isFile() || exe.isSymLink() || !exe.isExecutable()))
        problem = QStringLiteral("the update archive has no program %1").arg(kExecutable);
    if (!problem) {
        // rename cannot replace a folder that has content, so an earlier copy of this version goes
        // first.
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
    // The target is relative, so the link still works if the whole root folder is moved.
    const QByteArray target = QFile::encodeName(QStringLiteral("versions/") + version);
    ::unlink(next.constData());
    // symlink cannot overwrite an existing name, so the link is made under a spare name and
    // renamed over "current". The rename is atomic: "current" points at either the old version or
    // the new one.
    if (::symlink(target.constData(), next.constData()) != 0 ||
        ::rename(next.constData(), current.constData()) != 0) {
        // The error text is taken before the unlink below, which could change errno.
        const QString why = QString::fromLocal8Bit(std::strerror(errno));
        ::unlink(next.constData());
        return QStringLiteral("could not switch to the new version: %1").arg(why);
    }
    return std::nullopt;
}

QString currentExecutable(const QString& root) {
    // The path goes through the link, so it follows whichever version switchCurrent chose last.
    return root + QStringLiteral("/current/") + kExecutable;
}

Problem relaunchInto(const QString& executable, const QStringList& arguments) {
    const QByteArray path = QFile::encodeName(executable);
    // Owns the bytes that argv points into, so it has to outlive the execv call.
    std::vector<QByteArray> storage;
    for (const auto& a : arguments) storage.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (auto& a : storage) argv.push_back(a.data());
    // execv finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    ::execv(path.constData(), argv.data());
    return QStringLiteral("could not start %1: %2")
        .arg(executable, QString::fromLocal8Bit(std::strerror(errno)));
}

}  // namespace tw

/*
 * Runs tar as a child process and polls it from the calling thread until it exits, a line is
 * refused, the stop flag is set or the time runs out. Each round drains standard error and hands
 * finished lines to the callback before it looks at the process state, so output from a tar that
 * has just exited is still delivered.
 */
#include "updates/Tar.h"

#include <QDeadlineTimer>
#include <QProcess>

namespace tw {
namespace {

constexpr int kTimeoutMs = 120000;
constexpr int kPollMs = 100;
// A listed name and link target are each at most a path long; anything longer is not a listing.
constexpr qint64 kMaxLine = 16 * 1024;
constexpr qsizetype kMaxErrorText = 4096;

// Hands on every complete line tar has printed so far.
Problem takeLines(QProcess& tar, const TarLine& onLine) {
    while (tar.canReadLine()) {
        QByteArray line = tar.readLine(kMaxLine + 1);
        // The read limit leaves room for the newline: a line of exactly 16384 bytes passes, a
        // longer one comes back cut and without it.
        if (!line.endsWith('\n'))
            return QStringLiteral("tar printed a line longer than %1 bytes").arg(kMaxLine);
        line.chop(1);
        if (onLine)
            if (Problem p = onLine(QString::fromLocal8Bit(line))) return p;
    }
    // An unfinished line is measured here too, or one without a newline could fill the buffer
    // until the deadline.
    if (tar.bytesAvailable() > kMaxLine)
        return QStringLiteral("tar printed a line longer than %1 bytes").arg(kMaxLine);
    return std::nullopt;
}

}  // namespace

Problem runTar(const QStringList& arguments, const TarLine& onLine, const std::atomic<bool>* stop) {
    QProcess tar;
    tar.setProgram(QStringLiteral("tar"));
    tar.setArguments(arguments);
    tar.start(QIODevice::ReadOnly);
    if (!tar.waitForStarted()) return QStringLiteral("tar failed: %1").arg(tar.errorString());
    const QDeadlineTimer deadline(kTimeoutMs);
    QByteArray errors;
    Problem problem;
    for (;;) {
        // The result is ignored because data, a timeout and an exit all go through the same checks
        // below.
        tar.waitForReadyRead(kPollMs);
        errors += tar.readAllStandardError();
        errors.truncate(kMaxErrorText);
        if ((problem = takeLines(tar, onLine))) break;
        if (tar.state() == QProcess::NotRunning) break;
        if (stop && stop->load()) {
            problem = QStringLiteral("the update was stopped");
            break;
        }
        if (deadline.hasExpired()) {
            problem = QStringLiteral("tar took longer than %1 s").arg(kTimeoutMs / 1000);
            break;
        }
    }
    if (problem) {
        tar.kill();
        tar.waitForFinished();
        return problem;
    }
    // The last line may come without its newline.
    if (const QByteArray rest = tar.readAll(); !rest.isEmpty() && onLine)
        if (Problem p = onLine(QString::fromLocal8Bit(rest))) return p;
    if (tar.exitStatus() != QProcess::NormalExit || tar.exitCode() != 0) {
        const QString why = QString::fromLocal8Bit(errors).trimmed();
        return QStringLiteral("tar failed: %1").arg(why.isEmpty() ? tar.errorString() : why);
    }
    return std::nullopt;
}

}  // namespace tw

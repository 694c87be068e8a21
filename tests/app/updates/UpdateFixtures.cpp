/*
 * Supplies the update tests with real signatures, archives, release folders and waits. A TestKey
 * owns one OpenSSL key from construction to destruction, exports its public half and signs with
 * the private one. makeRelease lays out a folder that tarOf can pack by running tar through
 * runTool. The helpers share no state.
 */
#include "UpdateFixtures.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <openssl/evp.h>

#include <unistd.h>

TestKey::TestKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")) {}

TestKey::~TestKey() {
    EVP_PKEY_free(key_);
}

QByteArray TestKey::publicKey() const {
    QByteArray raw(32, 0);
    size_t n = 32;
    EVP_PKEY_get_raw_public_key(key_, reinterpret_cast<unsigned char*>(raw.data()), &n);
    return raw;
}

QByteArray TestKey::sign(const QByteArray& message) const {
    QByteArray sig(64, 0);
    size_t n = 64;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_);
    // Ed25519 hashes the message itself, so no digest is named above and the one-shot call takes
    // the whole message. n goes in as the room in sig, 64 bytes, exactly one signature.
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &n,
                   reinterpret_cast<const unsigned char*>(message.constData()), message.size());
    EVP_MD_CTX_free(ctx);
    return sig;
}

bool runTool(const QString& program, const QStringList& arguments) {
    QProcess p;
    p.start(program, arguments);
    // waitForFinished is also false when the program could not be started, so a missing tool gives
    // false.
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QByteArray tarOf(const QString& folder, const QStringList& extraArguments) {
    QTemporaryDir out;
    const QString archive = out.filePath("a.tar.gz");
    // Extra arguments stand before ".", so tar reads options among them first. A failed tar gives
    // an empty array.
    if (!runTool("tar", QStringList{"-czf", archive, "-C", folder} + extraArguments + QStringList{"."}))
        return {};
    QFile f(archive);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

void makeRelease(const QString& folder, const QByteArray& marker) {
    QDir().mkpath(folder + "/bin");
    QFile exe(folder + "/bin/twinshelf");
    exe.open(QIODevice::WriteOnly);
    exe.write("#!/bin/sh\necho " + marker + "\n");
    exe.close();
    exe.setPermissions(exe.permissions() | QFile::ExeOwner);
}

bool waitUntil(const std::function<bool()>& pred, int ms) {
    QDeadlineTimer deadline(ms);
    while (!pred()) {
        // Checked only after pred, so a condition that already holds succeeds even with ms at 0.
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

qint64 residentBytes() {
    QFile statm("/proc/self/statm");
    if (!statm.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    // The second field counts resident pages: 2500 pages of 4096 bytes give 10240000.
    return fields.size() > 1 ? fields[1].toLongLong() * ::sysconf(_SC_PAGESIZE) : 0;
}

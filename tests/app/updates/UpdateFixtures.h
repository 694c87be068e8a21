#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

// An Ed25519 key pair made for one test.
struct TestKey {
    TestKey();
    ~TestKey();
    TestKey(const TestKey&) = delete;
    TestKey& operator=(const TestKey&) = delete;
    QByteArray publicKey() const;
    QByteArray sign(const QByteArray& message) const;

private:
    struct evp_pkey_st* key_;
};

// Runs tar (or another tool) with arguments; true when it exited with 0.
bool runTool(const QString& program, const QStringList& arguments);

// A gzipped tar of folder's contents, as a release archive is made.
QByteArray tarOf(const QString& folder, const QStringList& extraArguments = {});

// Lays out folder/bin/twinshelf as a small program that prints marker.
void makeRelease(const QString& folder, const QByteArray& marker);

// Waits for pred while handling events; false at the deadline.
bool waitUntil(const std::function<bool()>& pred, int ms = 10000);

// The resident memory of this process in bytes.
qint64 residentBytes();

#pragma once

#include "updates/Updater.h"

#include <QByteArray>

#include <variant>
#include <vector>

namespace tw {

// The signed list of releases: {"generated": unix seconds, "items": [...]}.
struct Feed {
    qint64 generated = 0;
    std::vector<FeedItem> items;
};

// True when sig is a valid Ed25519 signature of message under the 32-byte public key.
bool verifyEd25519(const QByteArray& publicKey, const QByteArray& message, const QByteArray& signature);

// Checks the detached signature, then reads the feed; an item that is not well formed makes the
// whole feed unusable. The error is a short text for the log and the error window.
std::variant<Feed, QString> readSignedFeed(const QByteArray& body, const QByteArray& signature,
                                           const QByteArray& publicKey);

// The newest item above current, if any.
std::optional<FeedItem> newestAbove(const Feed& feed, const QString& current);

}  // namespace tw

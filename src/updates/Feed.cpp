/*
 * Turns the downloaded bytes of the update feed into a Feed and picks the release to offer from
 * it. readSignedFeed checks the signature over the raw body first; only a body that passes reaches
 * the JSON parser, and then readItem, one item at a time. What is wrong with a feed comes back as
 * text in the variant, and one bad item discards the items read before it. newestAbove works on
 * the finished Feed alone, and no state is kept between calls.
 */
#include "updates/Feed.h"

#include "updates/Version.h"

#include <openssl/evp.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>

namespace tw {
namespace {

constexpr qint64 kMaxArchive = qint64(1) << 30;

// A missing key and a value of another type both give nullopt. For notes, which are optional,
// either one just means that there are none.
std::optional<QString> text(const nlohmann::json& o, const char* key) {
    const auto it = o.find(key);
    if (it == o.end() || !it->is_string()) return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

bool hasControlCharacter(const QString& s) {
    return std::any_of(s.begin(), s.end(), [](QChar c) { return c.category() == QChar::Other_Control; });
}

std::optional<FeedItem> readItem(const nlohmann::json& o) {
    if (!o.is_object()) return std::nullopt;
    FeedItem item;
    const auto version = text(o, "version");
    const auto display = text(o, "displayVersion");
    const auto url = text(o, "url");
    const auto sha = text(o, "sha256");
    const auto length = o.find("length");
    if (!version || !isValidVersion(*version) || !display || hasControlCharacter(*display) || !url || !sha)
        return std::nullopt;
    if (length == o.end() || !length->is_number_integer()) return std::nullopt;
    item.version = *version;
    item.displayVersion = *display;
    item.notes = text(o, "notes");
    item.url = QUrl(*url, QUrl::StrictMode);
    item.length = length->get<qint64>();
    item.sha256 = QByteArray::fromHex(sha->toLatin1());
    if (!item.url.isValid() || item.url.isRelative()) return std::nullopt;
    // An unsigned number of 2^63 or more turns negative in the conversion to qint64, so the lower
    // bound refuses it as well.
    if (item.length <= 0 || item.length > kMaxArchive) return std::nullopt;
    // fromHex skips characters that are not hex digits, so 64 digits with spaces between them
    // would still decode to 32 bytes; the size of the text rules that out.
    if (sha->size() != 64 || item.sha256.size() != 32) return std::nullopt;
    return item;
}

}  // namespace

bool verifyEd25519(const QByteArray& publicKey, const QByteArray& message, const QByteArray& signature) {
    // The sizes go to OpenSSL as the constants 32 and 64 below, so a shorter array would be read
    // past its end.
    if (publicKey.size() != 32 || signature.size() != 64) return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                    reinterpret_cast<const unsigned char*>(publicKey.constData()), 32),
        EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // The result is 1 for a match, 0 for a mismatch and may be negative for an error, so it has to
    // be compared with 1.
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.constData()), 64,
                            reinterpret_cast<const unsigned char*>(message.constData()),
                            static_cast<size_t>(message.size())) == 1;
}

std::variant<Feed, QString> readSignedFeed(const QByteArray& body, const QByteArray& signature,
                                           const QByteArray& publicKey) {
    if (signature.isEmpty()) return QStringLiteral("the update feed is not signed");
    if (!verifyEd25519(publicKey, body, signature))
        return QStringLiteral("the update feed's signature is not valid");
    // With exceptions off, bad JSON gives a discarded value, which is not an object; both
    // iterators are then end() and the check below refuses it.
    const auto json = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
    const auto generated = json.is_object() ? json.find("generated") : json.end();
    const auto items = json.is_object() ? json.find("items") : json.end();
    if (generated == json.end() || !generated->is_number_integer() || items == json.end() ||
        !items->is_array())
        return QStringLiteral("the update feed is not well formed");
    Feed feed;
    feed.generated = generated->get<qint64>();
    for (const auto& o : *items) {
        auto item = readItem(o);
        if (!item) return QStringLiteral("the update feed has an item that is not well formed");
        feed.items.push_back(std::move(*item));
    }
    return feed;
}

std::optional<FeedItem> newestAbove(const Feed& feed, const QString& current) {
    std::optional<FeedItem> best;
    for (const auto& item : feed.items) {
        if (compareVersions(item.version, current) <= 0) continue;
        // Of equal versions the first listed stays. With current 1.2 and items 1.1, 1.4 and 1.3,
        // the first is skipped, 1.4 is taken and 1.3 does not replace it.
        if (!best || compareVersions(item.version, best->version) > 0) best = item;
    }
    return best;
}

}  // namespace tw

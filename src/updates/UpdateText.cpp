/*
 * Builds the short texts the interface shows: release notes reduced from HTML to plain text, and
 * the application's name with its version.
 */
#include "updates/UpdateText.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QStringList>

namespace tw {

const char* const kWhatsNewUrl = "https://twinshelf.app/download";

// Takes the text of each list item, strips its tags and joins what is left with spaces: "<li>New
// <b>icons</b></li><li> </li><li>Fixes</li>" gives "New icons Fixes". Missing or empty notes give
// an empty string.
QString plainNotes(const std::optional<QString>& html) {
    if (!html || html->isEmpty()) return {};
    static const QRegularExpression item(
        QStringLiteral("<li[^>]*>(.*?)</li>"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression tag(QStringLiteral("<[^>]+>"));
    QStringList items;
    for (auto it = item.globalMatch(*html); it.hasNext();) {
        const auto m = it.next();
        if (m.capturedStart(1) >= 0) items << m.captured(1);
    }
    // Notes without a list are treated as one single item.
    if (items.isEmpty()) items << *html;
    QStringList kept;
    for (QString text : items) {
        // Tags go before the entities are decoded, so an escaped "&lt;b&gt;" survives as the
        // visible text "<b>".
        text = text.remove(tag).trimmed();
        if (!text.isEmpty()) kept << text;
    }
    // Ordered on purpose: "&amp;" first, as the notes are written against it.
    return kept.join(QLatin1Char(' '))
        .replace(QStringLiteral("&amp;"), QStringLiteral("&"))
        .replace(QStringLiteral("&lt;"), QStringLiteral("<"))
        .replace(QStringLiteral("&gt;"), QStringLiteral(">"))
        .replace(QStringLiteral("&quot;"), QStringLiteral("\""))
        .replace(QStringLiteral("&#39;"), QStringLiteral("'"));
}

QString appVersionText(const QString& shortVersion) {
    return QStringLiteral("Twinshelf ") + shortVersion + QStringLiteral(" Beta");
}

QString appVersionText() {
    return appVersionText(QCoreApplication::applicationVersion());
}

}  // namespace tw

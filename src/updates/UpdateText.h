#pragma once

#include <QString>

#include <optional>

namespace tw {

// Release notes (HTML from the feed) as one plain line for the update card.
QString plainNotes(const std::optional<QString>& html);

// "Twinshelf <short version> Beta", the line at the foot of the sidebar.
QString appVersionText(const QString& shortVersion);
QString appVersionText();  // from QCoreApplication::applicationVersion()

// The product's download page, opened by the card's "What’s new".
extern const char* const kWhatsNewUrl;

}  // namespace tw

#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

namespace tw {

// The application's own typeface: Onest, Regular (400) for body text and SemiBold (600) for titles,
// headings and button labels, always at fixed pixel sizes.
namespace TwFont {

// Registers both faces from the application's resources. Needs a QGuiApplication; call once at start.
void registerFonts();

// Registers "Onest-Regular.ttf" then "Onest-SemiBold.ttf", each from `base`, or from `base`/Fonts when
// missing there. A missing or unreadable file is skipped. Returns the files that registered.
QStringList registerFontsFrom(const QString& base);

QFont regular(int pixels);
QFont semiBold(int pixels);

}  // namespace TwFont

}  // namespace tw

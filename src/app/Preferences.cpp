/*
 * Creates one settings object on the first call and returns it on later ones.
 */
#include "app/Preferences.h"

namespace tw {

QSettings& preferences() {
    static QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Twinshelf"),
                              QStringLiteral("Twinshelf"));
    return settings;
}

}  // namespace tw

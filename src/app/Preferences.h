#pragma once

#include <QSettings>

namespace tw {

// The application's preferences: an INI file under $XDG_CONFIG_HOME/Twinshelf/.
QSettings& preferences();

}  // namespace tw

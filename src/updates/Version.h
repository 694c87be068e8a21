#pragma once

#include <QString>

namespace tw {

// Versions are dot-separated numbers with an optional "-suffix" ("1.2.0", "2.0-beta.1").
bool isValidVersion(const QString& version);

// Negative, zero or positive as a is older than, the same as or newer than b. Components compare
// as numbers ("0.10" > "0.9"), missing ones count as 0 ("1.0" == "1.0.0"), and a version with a
// suffix sorts below the same version without one. Both must be valid.
int compareVersions(const QString& a, const QString& b);

}  // namespace tw

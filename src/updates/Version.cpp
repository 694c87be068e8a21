/*
 * Checks the form of version strings and orders them. A comparison splits each version at its
 * first hyphen, compares the numeric cores part by part, and looks at the suffixes only when the
 * cores are equal.
 */
#include "updates/Version.h"

#include <QRegularExpression>
#include <QStringList>

namespace tw {
namespace {

// Each part of a dotted list: numbers compare as numbers and below words, words as text.
int compareParts(const QStringList& a, const QStringList& b, bool missingIsZero) {
    const qsizetype n = std::max(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        // In suffixes a missing part is not zero: the shorter list sorts first, so "beta" is older
        // than "beta.1".
        if (!missingIsZero && (i >= a.size() || i >= b.size())) return i >= a.size() ? -1 : 1;
        const QString pa = i < a.size() ? a[i] : QStringLiteral("0");
        const QString pb = i < b.size() ? b[i] : QStringLiteral("0");
        bool na = false, nb = false;
        const qulonglong va = pa.toULongLong(&na), vb = pb.toULongLong(&nb);
        // As numbers, "beta.2" comes before "beta.10", which text order would reverse. A suffix
        // part too large for 64 bits fails to parse and counts as a word.
        if (na && nb) {
            if (va != vb) return va < vb ? -1 : 1;
        } else if (na != nb) {
            return na ? -1 : 1;
        } else if (const int c = QString::compare(pa, pb); c != 0) {
            return c < 0 ? -1 : 1;
        }
    }
    return 0;
}

}  // namespace

bool isValidVersion(const QString& version) {
    // Anchored at the very end: "$" alone also matches before a final newline.
    static const QRegularExpression form(QRegularExpression::anchoredPattern(
        QStringLiteral("[0-9]{1,9}(\\.[0-9]{1,9})*(-[0-9A-Za-z]+(\\.[0-9A-Za-z]+)*)?")));
    return version.size() <= 64 && form.match(version).hasMatch();
}

int compareVersions(const QString& a, const QString& b) {
    const qsizetype da = a.indexOf(QLatin1Char('-')), db = b.indexOf(QLatin1Char('-'));
    // Without a hyphen the index is -1, and left(-1) returns the whole string.
    const QString coreA = a.left(da), coreB = b.left(db);
    if (const int c = compareParts(coreA.split(QLatin1Char('.')), coreB.split(QLatin1Char('.')), true);
        c != 0)
        return c;
    // At least one suffix is missing here: "2.0" against "2.0-beta.1" gives 1, and two plain
    // versions are equal.
    if (da < 0 || db < 0) return (da < 0) == (db < 0) ? 0 : (da < 0 ? 1 : -1);
    return compareParts(a.mid(da + 1).split(QLatin1Char('.')), b.mid(db + 1).split(QLatin1Char('.')), false);
}

}  // namespace tw

/*
 * Decides whether a chosen device folder and a local folder may become a pair, and builds the
 * record for it. Paths are compared purely as text, so the caller must have found out beforehand
 * whether the local folder exists and whether its volume is case sensitive. pairRefusal runs the
 * checks and newPair repeats none of them, so a refusal of none has to come first.
 */
#include "model/PairChecks.h"

#include <QUuid>

namespace tw {

namespace {

// Compared form: folded unless the volume is case sensitive, without trailing "/"; a root becomes "".
QString comparable(const QString& path, bool caseSensitive) {
    QString result = caseSensitive ? path : path.toLower();
    while (result.endsWith(u'/')) result.chop(1);
    return result;
}

QString deviceWord(const Phone& phone) {
    return phone.computer ? QStringLiteral("This folder of ") + QString::fromStdString(phoneTitle(phone))
                          : QStringLiteral("This iPhone folder");
}

}  // namespace

bool samePath(const QString& a, const QString& b, bool caseSensitive) {
    return comparable(a, caseSensitive) == comparable(b, caseSensitive);
}

bool pathsOverlap(const QString& a, const QString& b, bool caseSensitive) {
    const QString left = comparable(a, caseSensitive);
    const QString right = comparable(b, caseSensitive);
    // An empty form is a root, which overlaps whatever the other path is.
    if (left.isEmpty() || right.isEmpty() || left == right) return true;
    // The added "/" makes the match end at a whole name: "/a/bc" does not start with "/a/b/", so
    // it is not inside "/a/b".
    return left.startsWith(right + u'/') || right.startsWith(left + u'/');
}

QString cleanLocalPath(const QString& typed, const QString& home) {
    QString path = typed.trimmed();
    // mid(1) drops only the "~", so "~/Docs" keeps its slash after the home folder. A form such as
    // "~other/x" is left as typed.
    if (path == u'~' || path.startsWith(QStringLiteral("~/"))) path = home + path.mid(1);
    while (path.size() > 1 && path.endsWith(u'/')) path.chop(1);
    return path;
}

QString abbreviateHome(const QString& path, const QString& home) {
    // With "/" as home, the root itself would otherwise come out as "~".
    if (home.isEmpty() || home == u'/') return path;
    if (path == home) return QStringLiteral("~");
    if (path.startsWith(home + u'/')) return u'~' + path.mid(home.size());
    return path;
}

std::optional<QString> pairRefusal(const PairChoice& choice, const std::vector<Pair>& pairs,
                                   const QString& home) {
    if (!choice.phone || !choice.folder) {
        if (choice.phone && choice.phone->computer)
            return QStringLiteral("Choose a folder on ") + QString::fromStdString(phoneTitle(*choice.phone)) +
                   u'.';
        return QStringLiteral("Choose a folder on the iPhone.");
    }
    if (choice.local.isEmpty() || !choice.localIsFolder)
        return QStringLiteral("Choose an existing folder on this Mac.");
    const Phone& phone = *choice.phone;
    const QString devicePath = QString::fromStdString(choice.folder->path);
    for (const Pair& pair : pairs) {
        const QString pairLocal = QString::fromStdString(pair.localPath);
        const bool sameDevice = pair.phoneId == phone.id;
        if (samePath(choice.local, pairLocal, choice.localCaseSensitive)) {
            if (sameDevice) return QStringLiteral("This folder is already in a pair with this iPhone.");
            // One local folder may be paired with several devices. The loop must move on here,
            // because pathsOverlap is also true for equal paths and would refuse the choice.
            continue;
        }
        // Nesting is refused whichever device the stored pair belongs to, unlike an equal path.
        if (pathsOverlap(choice.local, pairLocal, choice.localCaseSensitive))
            return QStringLiteral("This folder is inside a pair or contains one: ") +
                   abbreviateHome(pairLocal, home);
        // The device's volume is not known here: its folders are compared without case.
        if (sameDevice && pathsOverlap(devicePath, QString::fromStdString(pair.phonePath), false))
            return deviceWord(phone) + QStringLiteral(" is already in a pair with ") +
                   abbreviateHome(pairLocal, home);
    }
    return std::nullopt;
}

Pair newPair(const PairChoice& choice, const QString& title) {
    Pair pair;
    pair.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    pair.phoneId = choice.phone ? choice.phone->id : std::string();
    if (choice.folder) {
        pair.phonePath = choice.folder->path;
        pair.phoneFolder = choice.folder->id;
    }
    pair.phoneTitle = title.toStdString();
    pair.localPath = choice.local.toStdString();
    pair.allowDeletes = 0;
    return pair;
}

}  // namespace tw

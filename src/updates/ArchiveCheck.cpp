#include "updates/ArchiveCheck.h"

#include "updates/Tar.h"

#include <QRegularExpression>
#include <QSet>

#include <variant>
#include <vector>

namespace tw {
namespace {

struct Entry {
    QStringList parts;  // the name without "" and "." parts
    QChar type;         // '-' file, 'd' folder, 'l' link
    QString name, target;
};

QStringList partsOf(const QString& path) {
    QStringList parts;
    for (const auto& part : path.split(QLatin1Char('/')))
        if (!part.isEmpty() && part != QLatin1String(".")) parts << part;
    return parts;
}

bool escapes(const QString& path) {
    return path.startsWith(QLatin1Char('/')) || path.split(QLatin1Char('/')).contains(QLatin1String(".."));
}

// Walks from the link's folder along its target. A ".." is only taken as text while the walk has
// gone through plain folders: past one of the archive's own links, where it lands depends on that
// link's target (a link to ".." makes "link/link/../../.." climb above the top).
bool linkLeaves(const Entry& link, const QSet<QString>& links) {
    if (link.target.startsWith(QLatin1Char('/')) || link.parts.isEmpty()) return true;
    QStringList at = link.parts.mid(0, link.parts.size() - 1);
    bool pastLink = false;
    for (const auto& part : partsOf(link.target)) {
        if (part == QLatin1String("..")) {
            if (pastLink || at.isEmpty()) return true;
            at.removeLast();
            continue;
        }
        at << part;
        pastLink = pastLink || links.contains(at.join(QLatin1Char('/')));
    }
    return false;
}

bool behindLink(const Entry& entry, const QSet<QString>& links) {
    for (qsizetype n = 1; n < entry.parts.size(); ++n)
        if (links.contains(entry.parts.mid(0, n).join(QLatin1Char('/')))) return true;
    return false;
}

const QString kUnlisted = QStringLiteral("the update archive could not be listed");

// "<mode> <uid>/<gid> <size> <date> <time> " before "<name>[ -> <target>]" in a verbose line;
// listed with numeric owners, which hold no spaces.
const QRegularExpression& detailHead() {
    static const QRegularExpression head(QStringLiteral("^(\\S)\\S{9} \\S+ +(\\S+) \\S+ \\S+ "));
    return head;
}

// Each verbose line, with the archive's size and entry bounds applied as the lines come.
Problem listDetails(const QString& archive, const std::atomic<bool>* stop, QStringList& details) {
    qint64 unpacked = 0;
    return runTar(
        {QStringLiteral("-t"), QStringLiteral("-v"), QStringLiteral("--numeric-owner"), QStringLiteral("-P"),
         QStringLiteral("-f"), archive},
        [&](const QString& line) -> Problem {
            if (details.size() == kMaxArchiveEntries)
                return QStringLiteral("the update archive has more than %1 entries").arg(kMaxArchiveEntries);
            const auto m = detailHead().match(line);
            if (!m.hasMatch()) return kUnlisted;
            if (m.captured(1) == QLatin1String("-")) {
                bool number = false;
                const qint64 size = m.captured(2).toLongLong(&number);
                if (!number || size < 0) return kUnlisted;
                if (size > kMaxUnpackedBytes - unpacked)
                    return QStringLiteral("the update archive unpacks to more than %1 bytes")
                        .arg(kMaxUnpackedBytes);
                unpacked += size;
            }
            details << line;
            return std::nullopt;
        },
        stop);
}

// Reads the entries from the plain names (exact, whatever they hold) and the verbose lines (kind
// and link target), refusing what is not a file, folder or link.
std::variant<std::vector<Entry>, QString> readEntries(const QStringList& names, const QStringList& details) {
    if (names.isEmpty() || names.size() != details.size()) return kUnlisted;
    std::vector<Entry> entries;
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QString& name = names[i];
        const auto m = detailHead().match(details[i]);
        if (!m.hasMatch()) return kUnlisted;
        if (escapes(name))
            return QStringLiteral("the update archive has an entry outside its folder: %1").arg(name);
        Entry entry{partsOf(name), m.captured(1).at(0), name, {}};
        const QString rest = details[i].mid(m.capturedEnd());
        const QString arrow = name + QStringLiteral(" -> ");
        if (entry.type == QLatin1Char('l') && rest.startsWith(arrow)) {
            entry.target = rest.mid(arrow.size());
        } else if (entry.type != QLatin1Char('-') && entry.type != QLatin1Char('d')) {
            return QStringLiteral("the update archive has an entry of a refused kind: %1").arg(name);
        } else if (rest != name) {
            return kUnlisted;
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace

Problem checkArchive(const QString& archive, const std::atomic<bool>* stop) {
    QStringList details, names;
    if (Problem p = listDetails(archive, stop, details)) return p;
    // -P shows names as stored; without it tar quietly strips a leading "/".
    if (Problem p = runTar(
            {QStringLiteral("-t"), QStringLiteral("-P"), QStringLiteral("-f"), archive},
            [&](const QString& name) -> Problem {
                if (names.size() == details.size()) return kUnlisted;
                names << name;
                return std::nullopt;
            },
            stop))
        return p;
    auto read = readEntries(names, details);
    if (auto* problem = std::get_if<QString>(&read)) return *problem;
    const auto& entries = std::get<std::vector<Entry>>(read);
    QSet<QString> links;
    for (const auto& e : entries)
        if (e.type == QLatin1Char('l')) links.insert(e.parts.join(QLatin1Char('/')));
    for (const auto& e : entries) {
        if (behindLink(e, links))
            return QStringLiteral("the update archive has an entry behind a link: %1").arg(e.name);
        if (e.type == QLatin1Char('l') && linkLeaves(e, links))
            return QStringLiteral("the update archive has a link pointing outside: %1").arg(e.name);
    }
    return std::nullopt;
}

}  // namespace tw

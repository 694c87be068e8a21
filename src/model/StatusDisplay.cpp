/*
 * Turns the published state into the status lines and pair cards on display. phoneState sums a
 * device's active transfers into one line, while pairCards makes a card for each pair of the
 * selected device and picks its look from progress first and the last stored status second. Both
 * share the same counting and fraction helpers, so header, sidebar and cards agree on how progress
 * is measured. Nothing is kept between calls; the path helpers at the end only rework text, asking
 * the system for the home folder alone.
 */
#include "model/StatusDisplay.h"

#include <algorithm>

#include <QDir>

#include "model/DisplayText.h"

namespace tw {

namespace {

// The file in progress: the one after those done, never past the last.
std::int64_t fileInProgress(std::int64_t done, std::int64_t total) {
    // With 3 of 10 files done this gives 4; with 10 of 10 it stays 10.
    return std::min(done + 1, total);
}

double fraction(std::int64_t filesDone, std::int64_t filesTotal, std::int64_t bytesDone,
                std::int64_t bytesTotal) {
    // Bytes give the finer measure and are capped at 1 in case more is reported done than was
    // planned. Without a byte total the file counts decide, so filesTotal must not be 0 then; both
    // callers check that first.
    if (bytesTotal > 0)
        return std::min(static_cast<double>(bytesDone) / static_cast<double>(bytesTotal), 1.0);
    return static_cast<double>(filesDone) / static_cast<double>(filesTotal);
}

QString syncingText(std::int64_t done, std::int64_t total) {
    return QStringLiteral("Syncing ") + countText(fileInProgress(done, total)) + QStringLiteral(" of ") +
           countText(total);
}

PairCardData pairCard(const PublishedState& state, const Pair& pair, const QString& deviceTitle,
                      bool computer) {
    PairCardData card;
    card.id = qText(pair.id);
    card.title = folderTitle(qText(pair.localPath));
    card.local = abbreviateHome(qText(pair.localPath));
    card.phone = phoneFolderTitle(pair);
    card.remoteComputer = computer;

    const auto p = state.progress.find(pair.id);
    // A running transfer hides the stored status, warnings included, until it ends. An active
    // entry with no files counted yet falls through to that status.
    if (p != state.progress.end() && p->second.active && p->second.filesTotal > 0) {
        const PairProgress& progress = p->second;
        card.look = PairLook::syncing;
        card.status = syncingText(progress.filesDone, progress.filesTotal);
        card.progress =
            fraction(progress.filesDone, progress.filesTotal, progress.bytesDone, progress.bytesTotal);
        card.current = qText(progress.current);
        return card;
    }

    const auto s = state.pairStates.find(pair.id);
    if (s == state.pairStates.end()) {
        card.status = QStringLiteral("Not synced yet");
        return card;
    }
    const PairState& st = s->second;
    const QString text = qText(st.text);
    // The cases are ranked and only the first match is shown: a pair with both unusable names and
    // pending deletions asks for the renames, and the deletions appear once no bad names remain.
    // The wording of the status text is looked at last, so changing the words "Synced" or "not
    // found" where they are produced changes the card's look here.
    if (!st.badNames.empty()) {
        const auto k = static_cast<std::int64_t>(st.badNames.size());
        card.look = PairLook::warning;
        card.status = QStringLiteral("Needs attention");
        card.warning = countText(k) +
                       (k == 1 ? QStringLiteral(" name can not") : QStringLiteral(" names can not")) +
                       QStringLiteral(" be used on this Mac: ") + namesList(st.badNames) +
                       QStringLiteral(". Rename them on ") + deviceWord(computer, deviceTitle) +
                       QStringLiteral(" and they will sync.");
        card.action =
            computer ? QStringLiteral("Rename on ") + deviceTitle : QStringLiteral("Rename on iPhone");
    } else if (st.pendingDeletes > 0) {
        card.look = PairLook::warning;
        card.status = QStringLiteral("Needs attention");
        card.warning =
            countText(st.pendingDeletes) + QStringLiteral(
                                               " files and folders were deleted on one side. "
                                               "Nothing is deleted on the other side until you allow it.");
        card.action = QStringLiteral("Allow deletions");
    } else if (text.startsWith(QStringLiteral("Synced"))) {
        card.look = PairLook::synced;
        card.status = text;
    } else if (text.contains(QStringLiteral("not found"))) {
        card.look = PairLook::warning;
        card.status = QStringLiteral("Needs attention");
        card.warning = text + QStringLiteral(". Nothing is deleted on the other side.");
    } else {
        card.status = text;
    }
    return card;
}

PairCardData keptInSyncCard(const SharedFolder& folder, const QString& deviceTitle) {
    const QString path = standardizePath(qText(folder.path));
    PairCardData card;
    // The prefix keeps these ids apart from those of stored pairs. The path goes in as received,
    // not in its standardized form.
    card.id = QStringLiteral("shared:") + qText(folder.path);
    card.title = lastPathComponent(path);
    card.local = abbreviateHome(path);
    card.phone = folder.peer.empty() ? deviceTitle : qText(folder.peer);
    card.status = QStringLiteral("Kept in sync by ") + deviceTitle;
    card.remoteComputer = true;
    return card;
}

}  // namespace

PhoneStatus phoneState(const PublishedState& state, const std::string& phoneId, bool header) {
    std::int64_t done = 0, total = 0, bytesDone = 0, bytesTotal = 0;
    bool any = false;
    // Adds up the active transfers of this device only. Two pairs at 3 of 10 and 1 of 5 files make
    // 4 of 15, shown as "Syncing 5 of 15".
    for (const auto& [pairId, p] : state.progress) {
        if (p.phoneId != phoneId || !p.active) continue;
        any = true;
        done += p.filesDone;
        total += p.filesTotal;
        bytesDone += p.bytesDone;
        bytesTotal += p.bytesTotal;
    }
    // The check on total also keeps fraction from dividing by zero.
    if (any && total > 0) {
        const double part = fraction(done, total, bytesDone, bytesTotal);
        if (!header) return {syncingText(done, total), part};
        QString text = QString::fromUtf8("Connected \u00b7 copying ") +
                       countText(fileInProgress(done, total)) + QStringLiteral(" of ") + countText(total) +
                       QStringLiteral(" files");
        // The size is left out once all bytes are counted, and also when no byte total is known,
        // since 0 is not below 0.
        if (bytesDone < bytesTotal)
            text += QStringLiteral(", ") + sizeLeft(bytesTotal - bytesDone) + QStringLiteral(" left");
        return {text, part};
    }
    // Without a transfer the last reported text wins. The fixed texts below serve a device that
    // has reported nothing yet, and depend on whether it has a pair.
    if (auto it = state.phoneStates.find(phoneId); it != state.phoneStates.end())
        return {qText(it->second), {}};
    const bool hasPairs = std::any_of(state.pairs.begin(), state.pairs.end(),
                                      [&](const Pair& p) { return p.phoneId == phoneId; });
    if (hasPairs) return {QStringLiteral("Waiting..."), {}};
    return {QStringLiteral("Linked. Add a folder pair."), {}};
}

QString sizeLeft(std::int64_t bytes) {
    constexpr std::int64_t kb = 1024, mb = kb * 1024, gb = mb * 1024;
    // Anything under 1 KB counts as 1, so a transfer with bytes left does not read "0 KB". KB and
    // MB are cut to whole numbers: 1,572,864 bytes give "1 MB".
    if (bytes < mb) return countText(bytes < kb ? 1 : bytes / kb) + QStringLiteral(" KB");
    if (bytes < gb) return countText(bytes / mb) + QStringLiteral(" MB");
    return QString::number(static_cast<double>(bytes) / static_cast<double>(gb), 'f', 1) +
           QStringLiteral(" GB");
}

std::vector<PairCardData> pairCards(const PublishedState& state) {
    const Phone* selected = state.selected();
    const QString title = selected ? qText(phoneTitle(*selected)) : QString();
    const bool computer = selected && selected->computer;
    std::vector<PairCardData> cards;
    for (const Pair& pair : state.pairs)
        if (pair.phoneId == state.selectedPhone) cards.push_back(pairCard(state, pair, title, computer));
    // `computer` is true only when a device is selected, so `selected` can be followed here.
    if (computer)
        for (const SharedFolder& folder : selected->shared) cards.push_back(keptInSyncCard(folder, title));
    return cards;
}

QString phoneFolderTitle(const Pair& pair) {
    // A stored title takes precedence; the path is taken apart only when there is none.
    if (!pair.phoneTitle.empty()) return qText(pair.phoneTitle);
    // The companion app keeps tab folders in a namespace of its own; the tab's name is not shown either.
    static const std::string tabs = ".twinshelf-tabs/";
    std::string path = pair.phonePath;
    // Drops the namespace and the tab's own folder: ".twinshelf-tabs/T1/Photos/2024" becomes
    // "Photos/2024" and is shown as "Photos › 2024". A tab folder with nothing below it leaves an
    // empty path, which gets the same title as the top folder.
    if (path.starts_with(tabs)) {
        const std::string rest = path.substr(tabs.size());
        const auto slash = rest.find('/');
        path = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
    }
    if (path.empty()) return QStringLiteral("Twinshelf");
    return qText(path).replace(QStringLiteral("/"), QString::fromUtf8(" \u203a "));
}

QString namesList(const std::vector<BadName>& badNames) {
    QStringList quoted;
    // Quotes at most two names to keep the warning short; five names give two quoted and "and 3
    // more".
    for (std::size_t i = 0; i < std::min<std::size_t>(badNames.size(), 2); ++i)
        quoted << QString::fromUtf8("\u201c") + lastPathComponent(qText(badNames[i].phonePath)) +
                      QString::fromUtf8("\u201d");
    QString text = quoted.join(QStringLiteral(", "));
    if (badNames.size() > 2)
        text += QStringLiteral(" and ") + countText(static_cast<std::int64_t>(badNames.size()) - 2) +
                QStringLiteral(" more");
    return text;
}

QString folderName(const PublishedState& state, const SyncEvent& event) {
    // The event's own folder text comes first, so its line keeps a name even when the pair is no
    // longer stored.
    if (!event.folder.empty()) return qText(event.folder);
    const Pair* pair = state.findPair(event.pairId);
    return pair ? folderTitle(qText(pair->localPath)) : QString();
}

QString lastPathComponent(const QString& path) {
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/'))) trimmed.chop(1);
    // The root has nothing after its slash and would otherwise come out empty.
    if (trimmed == QStringLiteral("/")) return trimmed;
    // Without a slash lastIndexOf gives -1, so mid(0) returns the whole text.
    return trimmed.mid(trimmed.lastIndexOf(QLatin1Char('/')) + 1);
}

QString folderTitle(const QString& path) {
    const QString last = lastPathComponent(path);
    return last.isEmpty() ? path : last;
}

QString abbreviateHome(const QString& path) {
    QString home = QDir::homePath();
    while (home.size() > 1 && home.endsWith(QLatin1Char('/'))) home.chop(1);
    QString p = path;
    while (p.size() > 1 && p.endsWith(QLatin1Char('/'))) p.chop(1);
    if (home.isEmpty() || home == QStringLiteral("/")) return p;
    if (p == home) return QStringLiteral("~");
    // The slash keeps "/home/ab" from being taken for a folder inside "/home/a".
    if (p.startsWith(home + QLatin1Char('/'))) return QLatin1Char('~') + p.mid(home.size());
    return p;
}

QString standardizePath(const QString& path) {
    QString p = path;
    // The "~" has to be expanded before cleanPath, which treats it as an ordinary name.
    if (p == QStringLiteral("~") || p.startsWith(QStringLiteral("~/"))) p = QDir::homePath() + p.mid(1);
    return p.isEmpty() ? p : QDir::cleanPath(p);
}

}  // namespace tw

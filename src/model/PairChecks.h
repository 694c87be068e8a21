#pragma once

#include <QString>

#include <optional>
#include <vector>

#include "link/Requests.h"
#include "storage/Records.h"

namespace tw {

// Whether two paths are the same folder or one lies inside the other. "" and "/" are roots and
// hold everything beneath them; letter case counts only where the volume tells names apart by it.
bool pathsOverlap(const QString& a, const QString& b, bool caseSensitive);
bool samePath(const QString& a, const QString& b, bool caseSensitive);

// A typed folder on this computer: trimmed, a leading "~" expanded, trailing "/" dropped ("/" stays).
QString cleanLocalPath(const QString& typed, const QString& home);
// The path with the home folder written as "~".
QString abbreviateHome(const QString& path, const QString& home);

// What the add-pair sheet's user chose, with the facts about this computer's folder found already.
struct PairChoice {
    std::optional<Phone> phone;
    std::optional<requests::FolderEntry> folder;  // the chosen device folder, if any
    QString local;                                // cleaned
    bool localIsFolder = false;
    bool localCaseSensitive = false;
};

// The first reason the choice cannot become a pair, checked against every stored pair in
// order; none when it can.
std::optional<QString> pairRefusal(const PairChoice& choice, const std::vector<Pair>& pairs,
                                   const QString& home);

// The pair the choice becomes; `title` is the device folder's display title.
Pair newPair(const PairChoice& choice, const QString& title);

}  // namespace tw

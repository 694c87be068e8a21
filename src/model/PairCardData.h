#pragma once

#include <QString>

// How a pair card shows its state: which status icon and colours it uses, and whether the progress line
// and the warning banner may appear.
enum class PairLook { idle, synced, syncing, warning };

// One pair card's display record. Built by the application state, copied into views, never changed after.
// Lists of cards are keyed by id: the pair's id, or "shared:" + path for a folder of this computer that a
// selected computer keeps in sync.
struct PairCardData {
    QString id;
    QString title;
    QString local;
    QString phone;
    QString status;
    PairLook look = PairLook::idle;
    double progress = 0;
    QString current;
    QString warning;
    QString action;
    bool remoteComputer = false;

    bool operator==(const PairCardData&) const = default;
};

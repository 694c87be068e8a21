#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The records through which the sync engine and the peer server report to
// the application, and the small text helpers the pair sync builds its
// paths and messages with. Plain values, copied between threads.
namespace tw {

enum class EventKind { info, warning, error };

enum class EventIcon { info, fromPhone, toPhone, warning, deleted };

// A fresh random identifier in the usual 8-4-4-4-12 form.
std::string newEventId();

// One line of the activity list.
struct SyncEvent {
    std::string id = newEventId();  // fresh for every event, kept by its copies
    std::chrono::system_clock::time_point time = std::chrono::system_clock::now();
    std::string phoneId;
    std::string pairId;  // empty for events of no pair
    std::string text;
    EventKind kind = EventKind::info;
    EventIcon icon = EventIcon::info;
    std::string folder;  // events of the peer server: the name of the shared folder
};

// Transfer progress of one pair during one run.
struct PairProgress {
    std::string phoneId;
    std::string pairId;
    bool active = false;  // false ends the pair's progress display
    std::int64_t filesDone = 0;
    std::int64_t filesTotal = 0;  // a conflict counts as two
    std::int64_t bytesDone = 0;
    std::int64_t bytesTotal = 0;
    std::string current;  // the file being copied, or empty
};

// A device entry that cannot be stored on this computer.
struct BadName {
    std::string phonePath;
    std::string suggested;
    std::string reason;
};

// The status of one pair after a run.
struct PairState {
    std::string text;
    std::optional<std::chrono::system_clock::time_point> lastSync;
    std::int64_t pendingDeletes = 0;
    std::vector<BadName> badNames;
};

// Usable inside a file name: "/" and ":" become "_", spaces and tabs at
// either end go, and nothing left becomes "_".
std::string fileSafeName(std::string_view text);

// "1.5 GB", "1.0 MB", "12 KB".
std::string sizeText(std::int64_t bytes);

// "HH:mm" in the current time zone.
std::string timeText(std::chrono::system_clock::time_point time);

}  // namespace tw

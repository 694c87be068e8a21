#pragma once

#include <map>
#include <string>
#include <vector>

#include "storage/Records.h"
#include "storage/ReportRecords.h"

namespace tw {

// The part of the application's observable state that the status texts, the
// pair cards and the device commands read. Copies of stored records and the
// engine's last reports; written on the GUI thread only.
struct PublishedState {
    std::vector<Phone> phones;                       // the stored devices at the last reload
    std::vector<Pair> pairs;                         // the stored pairs at the last reload
    std::string selectedPhone;                       // id of the device shown; "" for none
    std::map<std::string, std::string> phoneStates;  // device id -> last status text
    std::map<std::string, PairState> pairStates;     // pair id -> last status
    std::map<std::string, PairProgress> progress;    // pair id -> progress of an active transfer

    // The first device whose id is selectedPhone, or nullptr.
    const Phone* selected() const {
        for (const Phone& phone : phones)
            if (phone.id == selectedPhone) return &phone;
        return nullptr;
    }
    const Phone* findPhone(const std::string& id) const {
        for (const Phone& phone : phones)
            if (phone.id == id) return &phone;
        return nullptr;
    }
    const Pair* findPair(const std::string& id) const {
        for (const Pair& pair : pairs)
            if (pair.id == id) return &pair;
        return nullptr;
    }
};

}  // namespace tw

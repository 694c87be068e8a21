#pragma once

#include <filesystem>
#include <string>

namespace tw {

// Where a store keeps its files and the keychain account of its identity key. The shell picks
// one at launch; the store takes it as it is.
struct StorePlace {
    std::filesystem::path folder;
    std::string keyAccount;

    // The user's own: $XDG_DATA_HOME/Twinshelf (~/.local/share when unset or relative) and the one
    // account every such launch shares.
    static StorePlace userData();
    // A data folder named on the command line: a leading tilde is the home folder, a relative path is
    // taken from the working folder, no trailing slash. Its key is its own, under an account named after
    // its path (case folded), so two such folders are two computers to their peers.
    static StorePlace given(const std::filesystem::path& folder);
};

}  // namespace tw

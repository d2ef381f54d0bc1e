// The "Media Player" tab's views: the list of downloaded accounts and the library view with its
// thumbnails.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "Library.h"

// What the account list keeps from frame to frame; a new one is the list of a fresh start.
struct AccountListState {
    struct Account {
        std::string name;
        uint64_t items = 0;
    };
    std::vector<Account> accounts; // sorted by name
    std::string scannedRoot;       // "" after "Refresh##acc": the next frame rescans
};

// The sub-folders of `root` that hold media, as "@name" rows with their counts. Rescans when
// `root` changes or `forceRefresh` is set. The name of the row clicked in this frame, else "".
// `state` is what the list keeps; null: the program's one list.
std::string RenderAccountList(const std::string& root, bool forceRefresh, AccountListState* state = nullptr);

#pragma once
// What an export in progress learns of the changes made while it copies the
// store a slice at a time: the keys of the growing maps' entries that the
// commits of other operations wrote, and the places of the records index that
// were replaced. Guarded by the store lock.

#include <string>
#include <vector>

#include "app/changed_positions.hpp"
#include "store/json_store.hpp"

namespace ondrel {

struct SnapshotWatch {
    KeySet history;
    KeySet peers;
    KeySet names;
    ChangedPositions records;

    void note(const std::vector<std::string>& changed_history,
              const std::vector<std::string>& changed_peers,
              const std::vector<std::string>& changed_names);
};

}  // namespace ondrel

#pragma once
// What the files of the store share inside the store layer: the seven
// documents in the order they are loaded and written, and the few ways every
// part of the store changes them.

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <array>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/json_files.hpp"
#include "store/json_store.hpp"

namespace ondrel {

struct DocumentSlot {
    // How JSONStore holds the document: as JSON, or as a table of entries.
    enum class Holder { json, history, peers };
    Holder holder;
    // The member holding the document as JSON; nullptr for a table.
    boost::json::value JSONStore::*document;
    std::filesystem::path DataPaths::*path;
    boost::json::value (*make_default)();
};
extern const std::array<DocumentSlot, 7> DOCUMENTS;

// The growing maps are written in slices, so that a compaction never holds
// the store lock for long; the small documents are copied whole.
bool is_growing_map(const DocumentSlot& slot);

// The documents are objects from construction on (anything else is set aside
// at load), but they are public, so a caller could still put another kind in.
boost::json::object& as_object(boost::json::value& document);

// Stores `value` under `key`: in its place when the key is there, last otherwise.
void put_member(boost::json::object& object, std::string_view key, boost::json::value value);

// Moves an unreadable store file out of the way, as
// <name>.corrupt-<YYYYMMDDTHHMMSSZ>, so that the first write of the default
// cannot destroy what the user had. Gives the new path, or nothing when the
// file could not be moved.
std::optional<std::filesystem::path> set_aside(const std::filesystem::path& path);

}  // namespace ondrel

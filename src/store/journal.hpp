#pragma once
// The journal: what each scan cycle and each user operation changed, one line
// of JSON each, appended with one write and one fdatasync. Once the append has
// returned, the change is on disk, without rewriting the documents.
//
// data/journal.jsonl is the file appended to. A compaction moves it aside as
// data/journal-<n>.jsonl before it writes the documents, and removes those
// segments once the documents hold what they say. Start-up replays the
// segments, oldest first, then journal.jsonl.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>

#include "core/file_descriptor.hpp"

namespace ondrel {

class Journal {
  public:
    explicit Journal(std::filesystem::path data_dir);
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // The files to replay, oldest first: the segments by number, then the
    // file appended to.
    std::vector<std::filesystem::path> files() const;

    // Appends are written in the order in which their places were reserved;
    // reserve under the store lock, append after releasing it, so that no
    // other thread waits for the disk.
    std::uint64_t reserve();
    // Appends `line` and a line break: one write and one fdatasync. On failure
    // the file is cut back to where it was and std::system_error is thrown.
    // The place is used up either way.
    //
    // A line that refers to lines before it gives `unless_failed_since`, the
    // count of failures() when it was made: if a line has failed since, this
    // one is not written either, and std::system_error is thrown.
    void append(std::uint64_t place, std::string_view line,
                std::optional<std::uint64_t> unless_failed_since = std::nullopt);
    // Uses up a reserved place without writing anything, for a line that
    // could not be made: the appends after it would wait for it for ever.
    void give_up(std::uint64_t place);
    // How many lines have not been written: failed, refused or given up.
    std::uint64_t failures() const { return failures_.load(); }
    // Waits until every reserved place has been written or given up.
    void wait_idle();

    // Moves the file appended to aside as the next segment, when it holds
    // anything. Gives every segment now on disk: a compaction whose snapshot
    // starts at this moment makes all of them redundant.
    std::vector<std::filesystem::path> rotate();
    // Removes segments whose content the documents now hold.
    void remove(const std::vector<std::filesystem::path>& segments);

    // The bytes of the file appended to that the start-up's replay took; the
    // first append cuts off whatever follows them.
    void keep_replayed(std::uint64_t length);

    // Bytes in the journal's files: what a start-up would replay.
    std::uint64_t bytes() const;

  private:
    std::filesystem::path dir_;
    // Guards the places and turns; the file belongs to whoever holds the turn.
    std::mutex mutex_;
    std::condition_variable turn_;
    std::uint64_t next_place_ = 0;     // the next place to reserve
    std::uint64_t next_to_write_ = 0;  // the place whose turn it is
    FileDescriptor file_{-1};
    std::atomic<std::uint64_t> active_bytes_ = 0;
    std::atomic<std::uint64_t> segment_bytes_ = 0;
    std::atomic<std::uint64_t> failures_ = 0;

    std::filesystem::path _active_path() const;
    void _open();

    class Turn;
};

// The journal's files in the data directory, oldest first: the segments by
// number, then the file appended to (which need not exist).
std::vector<std::filesystem::path> journal_files(const std::filesystem::path& data_dir);

// How reading one journal file ended.
struct JournalFileEnd {
    // false: a line that is not a JSON object, with more after it. A cut-short
    // last line, from a crash in the middle of an append, is dropped instead.
    bool whole = true;
    // The bytes of the lines handed on, from the start of the file.
    std::uint64_t applied_bytes = 0;
};

// Hands each line of the file, parsed, to `apply` with the line's length in
// bytes, its line break included, in order, and stops before an unreadable
// line that is not the file's last. A missing file is whole.
JournalFileEnd read_journal_file(
    const std::filesystem::path& path,
    const std::function<void(boost::json::object&, std::uint64_t bytes)>& apply);

}  // namespace ondrel

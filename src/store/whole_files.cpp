// Writing the documents and the event file whole, each through a temporary
// file and a rename: a compaction in short holds of the store lock while
// other threads go on, the documents missing at a first start, and every
// file at close.

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "store/documents.hpp"
#include "store/store.hpp"

namespace ondrel {

namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

// Room for the text of a table of entries: the first few laid out, scaled up.
template <typename Table>
std::size_t estimated_size(const Table& table) {
    constexpr std::size_t SAMPLE = 16;
    std::string sample;
    std::size_t sampled = 0;
    table.visit_from(0, [&](auto, std::string_view key, const auto& entry) {
        sample += key;
        JsonTextWriter writer(sample, JsonTextWriter::Layout::indented, 1);
        write_entry(writer, key, entry);
        return ++sampled < SAMPLE;
    });
    if (sampled == 0) {
        return 256;
    }
    // Per entry: the sampled text plus its line break, indent, quotes and separators.
    const std::size_t per_entry = sample.size() / sampled + 8;
    return table.size() * per_entry + table.size() * per_entry / 8 + 256;
}

}  // namespace

// The text a table's file is handed to the disk in: large enough for few
// writes, small beside a table of millions of entries.
constexpr std::size_t WRITE_AT = std::size_t{8} << 20;

template <typename Table>
std::uint64_t JSONStore::_write_table(ReplacingFile& file, const Table& table) {
    std::string text;
    text.reserve(WRITE_AT + WRITE_AT / 8);
    std::uint64_t written = 0;
    auto write_out = [&] {
        file.write(text);
        written += text.size();
        text.clear();
    };
    ObjectTextWriter writer(text);
    table.visit_from(0, [&](auto, std::string_view key, const auto& entry) {
        write_entry(writer.member(key), key, entry);
        if (text.size() >= WRITE_AT) {
            write_out();
        }
        return true;
    });
    writer.close();
    write_out();
    return written;
}

template <typename Table>
std::string JSONStore::_table_text(const Table& table) {
    std::string text;
    text.reserve(estimated_size(table));
    ObjectTextWriter writer(text);
    table.visit_from(0, [&writer](auto, std::string_view key, const auto& entry) {
        write_entry(writer.member(key), key, entry);
        return true;
    });
    writer.close();
    return text;
}

void JSONStore::_write_documents(std::uint64_t& bytes) {
    struct Failure {
        fs::path path;
        std::error_code code;
    };
    std::vector<Failure> failures;
    auto write_text = [&](const fs::path& path, const std::string& text) {
        try {
            ReplacingFile file(path);
            file.write(text);
            file.commit();
            bytes += text.size();
        } catch (const std::system_error& error) {
            failures.push_back({path, error.code()});
        }
    };
    auto write = [&](const fs::path& path, const json::value& document) {
        write_text(path, to_json_text(document));
    };
    // The tables go out a piece at a time: no second copy of them as text.
    auto write_table = [&](const fs::path& path, const auto& table) {
        try {
            ReplacingFile file(path);
            const std::uint64_t written = _write_table(file, table);
            file.commit();
            bytes += written;
        } catch (const std::system_error& error) {
            failures.push_back({path, error.code()});
        }
    };
    for (const auto& slot : DOCUMENTS) {
        switch (slot.holder) {
            case DocumentSlot::Holder::history:
                write_table(paths_.*slot.path, history_);
                break;
            case DocumentSlot::Holder::peers:
                write_table(paths_.*slot.path, peers_);
                break;
            case DocumentSlot::Holder::json:
                write(paths_.*slot.path, this->*slot.document);
                break;
        }
    }
    if (events_logged_ != events_written_) {
        json::array events;
        events.reserve(events_.size());
        for (const LoggedEvent& event : events_) {
            events.push_back(*event.record);
        }
        const std::size_t failed_before = failures.size();
        write(paths_.events_path, events);
        if (failures.size() == failed_before) {
            events_written_ = events_logged_;
        }
    }
    if (activity_changes_ != activity_written_) {
        const std::size_t failed_before = failures.size();
        write(paths_.activity_path, to_json(activity_.points()));
        if (failures.size() == failed_before) {
            activity_written_ = activity_changes_;
        }
    }
    if (failures.empty()) {
        return;
    }
    std::string message = "could not write ";
    for (std::size_t i = 0; i < failures.size(); ++i) {
        message += (i == 0 ? "" : ", ") + failures[i].path.string() + " (" +
                   failures[i].code.message() + ")";
    }
    throw std::system_error(failures.front().code, message);
}

void JSONStore::persist_all() {
    journal_.wait_idle();
    const std::vector<fs::path> segments = journal_.rotate();
    _forget_carried();  // a new file gives its ids afresh
    std::uint64_t bytes = 0;
    _write_documents(bytes);
    // The documents hold everything now: the journal's lines and what no
    // commit has written yet.
    journal_.remove(segments);
    changes_ = StoreChanges();
    document_bytes_ = bytes;
}

bool JSONStore::documents_missing() const {
    return std::any_of(DOCUMENTS.begin(), DOCUMENTS.end(), [this](const DocumentSlot& slot) {
        std::error_code ec;
        return !fs::exists(paths_.*slot.path, ec);
    });
}

void Store::persist_all() {
    std::lock_guard<std::mutex> hold(lock_);
    documents_.persist_all();
}

CompactionReport Store::compact(const std::atomic<bool>& cancelled) {
    using Clock = std::chrono::steady_clock;
    CompactionReport report;
    auto held_since = [&report](Clock::time_point start) {
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        report.longest_hold_ms = std::max(report.longest_hold_ms, ms);
    };

    // The snapshot: the journal's files up to now, which the documents will
    // make redundant, copies of the small documents and the newest events.
    std::vector<fs::path> segments;
    std::array<json::value, DOCUMENTS.size()> copies;
    std::vector<std::shared_ptr<const json::value>> events;
    std::uint64_t events_through = 0;
    bool events_due = false;
    std::vector<ActivityPoint> activity;
    std::uint64_t activity_through = 0;
    bool activity_due = false;
    {
        std::lock_guard<std::mutex> hold(lock_);
        const Clock::time_point start = Clock::now();
        segments = documents_.journal_.rotate();
        documents_._forget_carried();  // a new file gives its ids afresh
        for (std::size_t i = 0; i < DOCUMENTS.size(); ++i) {
            if (!is_growing_map(DOCUMENTS[i])) {
                copies[i] = documents_.*DOCUMENTS[i].document;
            }
        }
        events_through = documents_.events_logged_;
        events_due = events_through != documents_.events_written_;
        activity_through = documents_.activity_changes_;
        activity_due = activity_through != documents_.activity_written_;
        if (activity_due) {
            activity = documents_.activity_.points();
        }
        if (events_due) {
            events.reserve(documents_.events_.size());
            for (const LoggedEvent& event : documents_.events_) {
                events.push_back(event.record);
            }
        }
        held_since(start);
    }

    // Holds of the lock, each writing what one slice gives, until
    // `write_slice` says the document is whole. False when cancelled.
    auto write_in_slices = [&](ReplacingFile& file, std::string& text, const auto& write_slice) {
        for (bool done = false; !done;) {
            if (cancelled.load()) {
                return false;
            }
            {
                std::lock_guard<std::mutex> hold(lock_);
                const LockSlice slice;
                done = write_slice(slice);
                held_since(slice.start());
            }
            file.write(text);
            report.bytes += text.size();
            text.clear();
        }
        return true;
    };

    // The growing maps are read in slices: an entry that changes meanwhile is
    // written with a newer value, which the journal's newer file also holds,
    // so a replay over these files still ends at the same state. Before each
    // rename, every line that such a value came from is on disk.
    for (std::size_t i = 0; i < DOCUMENTS.size(); ++i) {
        const fs::path& path = documents_.paths_.*DOCUMENTS[i].path;
        ReplacingFile file(path);
        std::string text;
        // A table is written a slice of entries at a time; the cursor is the
        // id to go on from, which stays right whatever changes in between.
        auto write_table = [&](const auto& table) {
            ObjectTextWriter writer(text);
            std::uint64_t next = 0;
            std::size_t steps = 0;
            const bool whole = write_in_slices(file, text, [&](const LockSlice& slice) {
                next = table.visit_from(next, [&](auto, std::string_view key, const auto& entry) {
                    write_entry(writer.member(key), key, entry);
                    return !slice.over(++steps);
                });
                return next >= table.end_id();
            });
            if (whole) {
                writer.close();
            }
            return whole;
        };
        if (!is_growing_map(DOCUMENTS[i])) {
            text = to_json_text(copies[i]);
        } else if (DOCUMENTS[i].holder == DocumentSlot::Holder::history) {
            if (!write_table(documents_.history_)) {
                return report;
            }
        } else if (DOCUMENTS[i].holder == DocumentSlot::Holder::peers) {
            if (!write_table(documents_.peers_)) {
                return report;
            }
        } else {
            ObjectTextWriter writer(text);
            std::size_t next = 0;
            const bool whole = write_in_slices(file, text, [&](const LockSlice& slice) {
                const json::object& entries = as_object(documents_.*DOCUMENTS[i].document);
                while (next < entries.size()) {
                    const json::key_value_pair& entry = entries.begin()[next++];
                    writer.member(entry.key(), entry.value());
                    if (slice.over(next)) {
                        break;
                    }
                }
                return next >= entries.size();
            });
            if (!whole) {
                return report;
            }
            writer.close();
        }
        file.write(text);
        report.bytes += text.size();
        documents_.journal_.wait_idle();
        file.commit();
    }

    // A file kept whole, written from its copy, then marked written up to
    // the changes the copy holds.
    auto write_copy = [&](const fs::path& path, const json::value& copy, std::uint64_t& written,
                          std::uint64_t through) {
        const std::string text = to_json_text(copy);
        ReplacingFile file(path);
        file.write(text);
        file.commit();
        report.bytes += text.size();
        std::lock_guard<std::mutex> hold(lock_);
        written = std::max(written, through);
    };
    if (events_due) {
        json::array records;
        records.reserve(events.size());
        for (const auto& record : events) {
            records.push_back(*record);
        }
        write_copy(documents_.paths_.events_path, records, documents_.events_written_,
                   events_through);
    }
    if (activity_due) {
        write_copy(documents_.paths_.activity_path, to_json(activity), documents_.activity_written_,
                   activity_through);
    }

    documents_.journal_.remove(segments);
    documents_.document_bytes_ = report.bytes;
    report.completed = true;
    return report;
}

void Store::write_missing_documents() {
    for (const DocumentSlot& slot : DOCUMENTS) {
        std::error_code ec;
        if (fs::exists(documents_.paths_.*slot.path, ec)) {
            continue;
        }
        json::value copy;
        std::string text;
        {
            std::lock_guard<std::mutex> hold(lock_);
            documents_.journal_.wait_idle();  // what the copy holds is in the journal already
            switch (slot.holder) {
                case DocumentSlot::Holder::history:
                    text = JSONStore::_table_text(documents_.history_);
                    break;
                case DocumentSlot::Holder::peers:
                    text = JSONStore::_table_text(documents_.peers_);
                    break;
                case DocumentSlot::Holder::json:
                    copy = documents_.*slot.document;
                    break;
            }
        }
        if (slot.holder != DocumentSlot::Holder::json) {
            ReplacingFile file(documents_.paths_.*slot.path);
            file.write(text);
            file.commit();
        } else {
            save_json(documents_.paths_.*slot.path, copy);
        }
    }
}

}  // namespace ondrel

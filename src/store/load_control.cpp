/*
 * Counts the bytes of a load and turns a stop request into an exception. Steps read on a second
 * thread queue under a mutex until relay() replays them into the LoadControl. Hook and exception
 * thus stay on the relaying thread.
 */
#include "store/load_control.hpp"

#include <filesystem>
#include <system_error>

#include "store/documents.hpp"
#include "store/journal.hpp"

namespace ondrel {

namespace fs = std::filesystem;

void LoadControl::step(std::uint64_t bytes, bool file_ended) {
    done += bytes;
    if (on_step) {
        on_step(*this, file_ended);
    }
    // Comes after the hook, so a stop the hook asks for ends the load at this same step.
    check_stop();
}

void LoadControl::check_stop() const {
    if (stop.stop_requested()) {
        throw LoadStopped();
    }
}

void RelayedSteps::read(std::uint64_t bytes, bool file_ended) {
    {
        const std::lock_guard<std::mutex> hold(lock_);
        steps_.emplace_back(bytes, file_ended);
    }
    changed_.notify_one();
}

void RelayedSteps::finish() {
    {
        const std::lock_guard<std::mutex> hold(lock_);
        finished_ = true;
    }
    changed_.notify_one();
}

void RelayedSteps::relay(LoadControl& control) {
    std::vector<std::pair<std::uint64_t, bool>> taken;
    for (bool finished = false; !finished;) {
        {
            std::unique_lock<std::mutex> hold(lock_);
            changed_.wait(hold, [this] { return finished_ || !steps_.empty(); });
            taken.swap(steps_);
            // Read in the same hold as the swap: steps queued before finish() are in `taken` and
            // still get told.
            finished = finished_;
        }
        for (const auto& [bytes, file_ended] : taken) {
            control.step(bytes, file_ended);
        }
        taken.clear();
    }
}

std::uint64_t bytes_to_load(const DataPaths& paths) {
    std::vector<fs::path> files = journal_files(paths.data_dir);
    for (const DocumentSlot& slot : DOCUMENTS) {
        files.push_back(paths.*slot.path);
    }
    files.push_back(paths.events_path);
    files.push_back(paths.activity_path);
    std::uint64_t total = 0;
    for (const fs::path& file : files) {
        std::error_code ec;
        const auto size = fs::file_size(file, ec);
        // On failure file_size gives the largest uintmax_t, which would wrap the sum, so a missing
        // file counts as 0.
        total += ec ? 0 : size;
    }
    return total;
}

}  // namespace ondrel

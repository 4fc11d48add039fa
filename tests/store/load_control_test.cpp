// A load followed and stopped through a LoadControl: stopped at any step it
// changes no file; complete, it has counted every byte, and settling it sets
// aside what a load without a control sets aside at once, the history and
// the peers files alike although they are read at the same time.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <stop_token>
#include <string>
#include <vector>

#include "store/json_store.hpp"
#include "store/load_control.hpp"
#include "support/test_support.hpp"

namespace ondrel::store_test {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// A few entries, an unreadable blocklist, an event file of the wrong kind,
// and a journal with a damaged line between two good ones.
void write_store(const DataPaths& paths) {
    ensure_dirs(paths);
    write_file(paths.peers_path, R"({"198.51.100.7": {"ip": "198.51.100.7", "hit_count": 3}})");
    write_file(paths.connection_history_path,
               R"({"tcp|192.168.1.20:51234|198.51.100.7:15365|2211|ESTAB": {"seen_count": 3}})");
    write_file(paths.blocklist_path, "{\"ips\": [");
    write_file(paths.events_path, "{}");
    write_file(paths.data_dir / "journal.jsonl",
               "{\"resolved_names\":{\"198.51.100.7\":\"a.example\"}}\n\nnot json\n"
               "{\"resolved_names\":{\"198.51.100.8\":\"b.example\"}}\n");
}

std::map<std::string, std::string> files_in(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(dir)) {
        files[entry.path().filename().string()] = read_file(entry.path());
    }
    return files;
}

std::vector<std::string> set_aside_names(const JSONStore& store) {
    std::vector<std::string> names;
    for (const SetAsideFile& file : store.set_aside_files()) {
        names.push_back(file.original.filename().string());
    }
    return names;
}

TEST(LoadControlTest, AStopAtAnyStepChangesNoFile) {
    TempDir home;
    const DataPaths paths = DataPaths::for_home(home.path());
    write_store(paths);
    const std::map<std::string, std::string> before = files_in(paths.data_dir);

    // The steps of a whole load, counted first.
    int steps = 0;
    {
        LoadControl control;
        control.on_step = [&](const LoadControl&, bool) { ++steps; };
        JSONStore store(paths, &control);
        EXPECT_EQ(control.done.load(), control.total.load());
        EXPECT_EQ(control.total.load(), bytes_to_load(paths));
        EXPECT_TRUE(set_aside_names(store).empty());
    }
    EXPECT_EQ(files_in(paths.data_dir), before);
    // The first step, the seven documents, one read each of the peers and
    // history files, events, activity, the journal's line before the damage,
    // and the journal's end.
    ASSERT_EQ(steps, 14);

    for (int stop_at = 1; stop_at <= steps; ++stop_at) {
        SCOPED_TRACE(stop_at);
        std::stop_source stop;
        int step = 0;
        LoadControl control;
        control.stop = stop.get_token();
        control.on_step = [&](const LoadControl&, bool) {
            if (++step == stop_at) {
                stop.request_stop();
            }
        };
        EXPECT_THROW(JSONStore(paths, &control), LoadStopped);
        EXPECT_EQ(files_in(paths.data_dir), before);
    }
}

TEST(LoadControlTest, SettlingSetsAsideWhatALoadWithoutControlDoes) {
    TempDir with_control_home;
    TempDir without_home;
    const DataPaths with_control = DataPaths::for_home(with_control_home.path());
    const DataPaths without = DataPaths::for_home(without_home.path());
    write_store(with_control);
    write_store(without);

    LoadControl control;
    JSONStore settled_later(with_control, &control);
    EXPECT_TRUE(set_aside_names(settled_later).empty());
    settled_later.settle();
    settled_later.settle();  // the second time does nothing
    const JSONStore settled_at_once(without);

    EXPECT_EQ(set_aside_names(settled_later),
              (std::vector<std::string>{"blocklist.json", "events.json", "journal.jsonl"}));
    EXPECT_EQ(set_aside_names(settled_later), set_aside_names(settled_at_once));
    // The journal keeps the line applied before the damage, in both.
    EXPECT_EQ(read_file(with_control.data_dir / "journal.jsonl"),
              read_file(without.data_dir / "journal.jsonl"));
    EXPECT_EQ(files_in(with_control.data_dir).size(), files_in(without.data_dir).size());
}

TEST(LoadControlTest, TheHistoryAndPeersFilesAreSetAsideAloneAndInOrder) {
    const std::string peers = R"({"198.51.100.7": {"ip": "198.51.100.7", "hit_count": 3}})";
    const std::string history =
        R"({"tcp|192.168.1.20:51234|198.51.100.7:15365|2211|ESTAB": {"seen_count": 3}})";
    const std::string broken = "{\"198.51.100.7\": {\"hit_count\": 3";
    struct Case {
        const char* name;
        bool peers_broken;
        bool history_broken;
        std::vector<std::string> set_aside;
    };
    const Case cases[] = {
        {"history", false, true, {"connection_history.json"}},
        {"peers", true, false, {"peers.json"}},
        {"both", true, true, {"peers.json", "connection_history.json"}},
    };
    for (const Case& c : cases) {
        for (const bool with_control : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (with_control ? ", with a control" : ""));
            TempDir home;
            const DataPaths paths = DataPaths::for_home(home.path());
            ensure_dirs(paths);
            write_file(paths.peers_path, c.peers_broken ? broken : peers);
            write_file(paths.connection_history_path, c.history_broken ? broken : history);
            LoadControl control;
            JSONStore store(paths, with_control ? &control : nullptr);
            store.settle();
            EXPECT_EQ(set_aside_names(store), c.set_aside);
            EXPECT_EQ(store.history_size(), c.history_broken ? 0u : 1u);
            EXPECT_EQ(store.peers_json().as_object().size(), c.peers_broken ? 0u : 1u);
            EXPECT_EQ(read_file(store.set_aside_files().front().moved_to), broken);
            if (with_control) {
                EXPECT_EQ(control.done.load(), control.total.load());
            }
        }
    }
}

}  // namespace
}  // namespace ondrel::store_test

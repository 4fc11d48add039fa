// Loading the store on a worker: progress up to the total, the application
// ready once the load is taken, nothing written by a load that is stopped or
// has not finished, and a data directory that cannot be used.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "app/application.hpp"
#include "app_test_support.hpp"
#include "support/gated_system.hpp"
#include "support/test_support.hpp"

namespace ondrel::testing {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

constexpr int HISTORY_ENTRIES = 5000;
constexpr int PEERS = 500;
const std::string A_PEER = "198.51.100.7";

std::string peer_ip(int n) {
    return "198.51." + std::to_string(100 + n / 250) + "." + std::to_string(n % 250 + 7);
}

// A store of a few thousand entries (over 1 MB), a configuration that differs
// from the defaults, and a blocklist that does not read.
void write_store(const DataPaths& paths) {
    ensure_dirs(paths);
    json::object history;
    for (int n = 0; n < HISTORY_ENTRIES; ++n) {
        const std::string key = "tcp|192.168.1.20:" + std::to_string(20000 + n) + "|" +
                                peer_ip(n % PEERS) + ":15365|2211|ESTAB";
        history[key] = json::object{{"first_seen", "2026-12-01T10:00:00.000000+00:00"},
                                    {"last_seen", "2026-12-01T10:05:00.000000+00:00"},
                                    {"seen_count", n},
                                    {"reconnect_count", 0},
                                    {"was_active", false}};
    }
    save_json(paths.connection_history_path, history);
    json::object peers;
    for (int n = 0; n < PEERS; ++n) {
        peers[peer_ip(n)] = json::object{{"ip", peer_ip(n)},
                                         {"first_seen", "2026-12-01T10:00:00.000000+00:00"},
                                         {"last_seen", "2026-12-01T10:05:00.000000+00:00"},
                                         {"hit_count", 10}};
    }
    save_json(paths.peers_path, peers);
    json::object config = JSONStore::default_config();
    config["theme"] = "light";
    config["live_only"] = true;
    save_json(paths.config_path, config);
    write_file(paths.blocklist_path, "{\"ips\": [");
}

bool has_kind(const std::vector<UiMessage>& messages, std::string_view kind) {
    return count_kind(messages, kind) > 0;
}

class LoadingTest : public ::testing::Test {
  protected:
    TempDir home;
    DataPaths paths = DataPaths::for_home(home.path());
    // The loader waits at its `hold_at`-th step, once inside, until `go`.
    Gate inside;
    Gate go;
    OpenOnExit release{go};

    LoadHooks hold_at(int step) {
        auto steps = std::make_shared<std::atomic<int>>(0);
        return {[this, steps, step](std::stop_token stop) {
            if (++*steps == step) {
                inside.open();
                go.wait(stop);
            }
        }};
    }
};

TEST_F(LoadingTest, ProgressRisesToTheTotalAndTakingTheLoadMakesTheAppReady) {
    write_store(paths);
    const std::uint64_t total = bytes_to_load(paths);
    ASSERT_GT(total, 1'000'000u);

    OndrelApp app(paths, own_system(), Loading::on_worker, hold_at(1));
    inside.wait();
    // Held before the first file: the reads are empty, the settings are the
    // configuration's, and whatever would write is refused.
    EXPECT_FALSE(app.ready());
    EXPECT_EQ(app.load_progress().total, total);
    EXPECT_TRUE(app.all_peers().empty());
    EXPECT_FALSE(app.peer(A_PEER).has_value());
    EXPECT_TRUE(app.peer_presence(A_PEER).empty());
    EXPECT_EQ(app.initial_settings().theme, "light");
    EXPECT_TRUE(app.live_only());
    EXPECT_FALSE(app.save_notes(A_PEER, "kept"));
    EXPECT_FALSE(app.store_theme("dark"));
    // Nor is the firewall table emptied for a blocklist not read yet.
    EXPECT_FALSE(app.store_firewall_blocks(true));
    EXPECT_FALSE(app.firewall().on());
    const ActionOutcome action = app.apply_action({ActionTarget{ActionTarget::Kind::peer, A_PEER}},
                                                  action_text(PeerAction::block));
    EXPECT_EQ(action.result, ActionOutcome::Result::unknown_record);
    EXPECT_FALSE(action.saved);
    EXPECT_FALSE(app.start_monitoring(WindowSettings{}).started);
    EXPECT_FALSE(app.scan_now(WindowSettings{}).started);
    EXPECT_FALSE(app.resolve_peer_name("127.0.0.1").has_value());
    EXPECT_EQ(app.start_up(), "light");

    go.open();
    const std::vector<UiMessage> messages =
        take_until(app, [](const auto& taken) { return has_kind(taken, "loaded"); });
    ASSERT_TRUE(has_kind(messages, "loaded"));
    ASSERT_FALSE(has_kind(messages, "load_failed"));
    std::vector<LoadProgress> progress;
    for (const UiMessage& message : messages) {
        if (const auto* step = std::get_if<LoadProgress>(&message)) {
            progress.push_back(*step);
        }
    }
    ASSERT_GE(progress.size(), 2u);
    EXPECT_EQ(progress.front().done, 0u);
    for (std::size_t i = 0; i < progress.size(); ++i) {
        EXPECT_EQ(progress[i].total, total);
        if (i > 0) {
            EXPECT_GE(progress[i].done, progress[i - 1].done);
        }
    }
    EXPECT_EQ(progress.back().done, total);

    // Taking "loaded" made the application ready, with what the files hold.
    EXPECT_TRUE(app.ready());
    EXPECT_EQ(app.all_peers().size(), static_cast<std::size_t>(PEERS));
    ASSERT_TRUE(app.peer(A_PEER).has_value());
    EXPECT_EQ(app.peer_presence(A_PEER).size(), HISTORY_ENTRIES / PEERS);
    EXPECT_TRUE(app.save_notes(A_PEER, "kept"));
    // The unreadable blocklist was set aside once the load had ended, and said so.
    EXPECT_FALSE(fs::exists(paths.blocklist_path));
    const std::vector<UiMessage> after = take_until(app, [](const auto& taken) {
        for (const UiMessage& message : taken) {
            if (text_of(message).starts_with("Set aside unreadable ")) {
                return true;
            }
        }
        return false;
    });
    EXPECT_TRUE(has_kind(after, "log"));
    EXPECT_TRUE(app.on_close());
}

// Closing while the loader is held, before any file and in the middle of the
// journal (a line applied, a damaged one after it): nothing is written, set
// aside or cut back, and no journal is begun.
TEST_F(LoadingTest, CloseWhileLoadingWritesNothing) {
    struct Case {
        const char* name;
        bool with_journal;
        int hold_at;  // 1: before any file; 11: after the journal's first line
    };
    for (const Case& c : {Case{"before any file", false, 1}, Case{"in the journal", true, 11}}) {
        SCOPED_TRACE(c.name);
        TempDir case_home;
        paths = DataPaths::for_home(case_home.path());
        write_store(paths);
        const fs::path journal = paths.data_dir / "journal.jsonl";
        if (c.with_journal) {
            write_file(journal,
                       "{\"resolved_names\":{\"198.51.100.7\":\"a.example\"}}\nnot json\n"
                       "{\"resolved_names\":{\"198.51.100.8\":\"b.example\"}}\n");
        }
        const std::map<fs::path, std::string> before = files_below(case_home.path());
        {
            Gate held;
            Gate never;
            auto steps = std::make_shared<std::atomic<int>>(0);
            OndrelApp app(paths, own_system(), Loading::on_worker,
                          {[&held, &never, steps, at = c.hold_at](std::stop_token stop) {
                              if (++*steps == at) {
                                  held.open();
                                  never.wait(stop);
                              }
                          }});
            held.wait();
            EXPECT_TRUE(app.on_close());
            EXPECT_FALSE(app.ready());
            // A stopped load posts neither "loaded" nor "load_failed".
            std::vector<UiMessage> messages;
            while (std::optional<UiMessage> message = app.take_message()) {
                messages.push_back(*message);
            }
            EXPECT_FALSE(has_kind(messages, "loaded"));
            EXPECT_FALSE(has_kind(messages, "load_failed"));
            EXPECT_FALSE(app.ready());
        }
        EXPECT_EQ(changed_files(before, files_below(case_home.path())), std::vector<std::string>{});
        EXPECT_EQ(fs::exists(journal), c.with_journal);
    }
}

TEST_F(LoadingTest, ADataPathThatIsAFileGivesLoadFailed) {
    fs::create_directories(paths.base_dir);
    write_file(paths.data_dir, "not a directory");

    OndrelApp app(paths, own_system(), Loading::on_worker);
    const std::vector<UiMessage> messages =
        take_until(app, [](const auto& taken) { return has_kind(taken, "load_failed"); });
    std::string text;
    for (const UiMessage& message : messages) {
        if (const auto* failed = std::get_if<LoadFailed>(&message)) {
            text = failed->text;
        }
    }
    EXPECT_TRUE(text.starts_with("Could not open the data directory: ")) << text;
    EXPECT_FALSE(has_kind(messages, "loaded"));
    EXPECT_FALSE(app.ready());
    EXPECT_TRUE(app.on_close());
    EXPECT_EQ(read_file(paths.data_dir), "not a directory");
}

}  // namespace
}  // namespace ondrel::testing

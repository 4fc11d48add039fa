// Hand-edited documents: every member of every file the program keeps, and
// each file as a whole, given a value of every JSON kind. Start-up, a scan
// cycle, an action, notes, a resolved name, an export and closing must neither
// throw nor leave a file that cannot be read back.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "app/application.hpp"
#include "app/statistics.hpp"
#include "app_test_support.hpp"
#include "core/json_files.hpp"
#include "support/test_support.hpp"

namespace ondrel::testing {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

const std::string PEER = "198.51.100.7";
const std::string KEY = "tcp|192.168.1.20:51234|198.51.100.7:15365|0|ESTAB";
const std::string SEEN = "2024-05-01T12:00:00+00:00";

struct Document {
    fs::path DataPaths::*file;
    json::value content;
};

// Sound documents that hold an entry for the scanned connection and its peer,
// so that every member is read by the operations below.
std::vector<Document> sound_documents() {
    return {
        {&DataPaths::config_path, JSONStore::default_config()},
        {&DataPaths::state_path, {{"last_scan", SEEN}, {"scan_count", 3}}},
        {&DataPaths::blocklist_path, {{"ips", {"203.0.113.9"}}}},
        {&DataPaths::policies_path,
         {{"peer_actions", {{PEER, "redirect"}}}, {"defaults", {{"unknown", "observe"}}}}},
        {&DataPaths::connection_history_path,
         {{KEY,
           {{"first_seen", SEEN},
            {"last_seen", SEEN},
            {"seen_count", 2},
            {"reconnect_count", 1},
            {"was_active", false}}}}},
        {&DataPaths::peers_path,
         {{PEER,
           {{"ip", PEER},
            {"first_seen", SEEN},
            {"last_seen", SEEN},
            {"states", {"ESTAB"}},
            {"local_ports", {51234}},
            {"remote_ports", {15365}},
            {"processes", {"unknown"}},
            {"classifications", {"i2p_likely"}},
            {"hit_count", 2},
            {"reconnect_count", 1},
            {"action", "redirect"},
            {"blocked", false},
            {"resolved_name", "peer.example"},
            {"notes", "seen before"}}}}},
        {&DataPaths::resolved_names_path, {{PEER, "peer.example"}}},
        {&DataPaths::events_path, json::array{{{"proto", "tcp"}, {"local_port", 51234}}}},
    };
}

// The pointer of every value in the document, the document itself included.
void collect_pointers(const json::value& value, const std::string& pointer,
                      std::vector<std::string>& out) {
    out.push_back(pointer);
    if (const auto* object = value.if_object()) {
        for (const auto& member : *object) {
            // No key here holds "~" or "/", which a pointer would escape.
            collect_pointers(member.value(), pointer + "/" + std::string(member.key()), out);
        }
    } else if (const auto* array = value.if_array()) {
        for (std::size_t i = 0; i < array->size(); ++i) {
            collect_pointers((*array)[i], pointer + "/" + std::to_string(i), out);
        }
    }
}

const json::value WRONG_KINDS[] = {
    nullptr,
    true,
    0,
    -7,
    json::value(18446744073709551615ull),
    2.5,
    1e300,
    "",
    "text",
    json::array(),
    json::array{1, "x", nullptr},
    json::object(),
    json::object{{"a", json::object{{"b", 1}}}},
};

// Everything a user may do in one session with the edited file in place.
void run_session(const DataPaths& paths, const fs::path& snapshot) {
    OndrelApp app(paths, own_system());
    const WindowSettings settings = app.initial_settings();
    app.start_up();
    app.run_scan_cycle(&settings);
    app.apply_action(KEY, "block");
    app.apply_action(KEY, "observe");
    app.save_notes(PEER, "edited by hand");
    app.apply_resolved_name(PEER, "peer.example");
    ShownConnections table;
    table.rebuild(ConnectionFilter{}, app.all_records());
    app.export_json(snapshot, table.statistics());
    app.on_close();
    while (app.take_message()) {
    }
}

TEST(HandEditedDocuments, NoKindOfAnyMemberBreaksASessionOrItsFiles) {
    // On a memory file system where there is one: hundreds of sessions, each
    // syncing every file it writes.
    const ScopedEnv tmpdir("TMPDIR", fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp");
    FakeCommands commands;
    // No pid: nothing here may ever signal a process.
    commands.add_printing("ss",
                          "tcp ESTAB 0 0 192.168.1.20:51234 198.51.100.7:15365\n"
                          "tcp LISTEN 0 4096 127.0.0.1:7657 0.0.0.0:*\n");

    const std::vector<Document> documents = sound_documents();
    for (std::size_t d = 0; d < documents.size(); ++d) {
        std::vector<std::string> pointers;
        collect_pointers(documents[d].content, "", pointers);
        for (const std::string& pointer : pointers) {
            for (const json::value& wrong : WRONG_KINDS) {
                json::value edited = documents[d].content;
                edited.at_pointer(pointer) = wrong;
                TempDir home;
                const DataPaths session_paths = DataPaths::for_home(home.path());
                for (const Document& document : documents) {
                    save_json(session_paths.*document.file,
                              &document == &documents[d] ? edited : document.content);
                }
                const std::string where = (session_paths.*documents[d].file).filename().string() +
                                          " at '" + pointer + "' = " + json::serialize(wrong);
                const fs::path snapshot = home.path() / "snapshot.json";
                try {
                    run_session(session_paths, snapshot);
                } catch (const std::exception& error) {
                    ADD_FAILURE() << where << ": " << error.what();
                    continue;
                }
                for (const Document& document : documents) {
                    const fs::path& file = session_paths.*document.file;
                    EXPECT_EQ(read_json_file(file).status, LoadResult::Status::ok)
                        << where << ": " << file;
                }
                EXPECT_EQ(read_json_file(snapshot).status, LoadResult::Status::ok) << where;
            }
        }
    }
}

}  // namespace
}  // namespace ondrel::testing

// Any bytes as the journal over a small store, the way a crash or a broken
// disk could leave it. Start-up must replay what reads, set aside what does
// not, and go on; a cycle committed after it must come back whole at the next
// start, and once written whole, every file must read back with the same state.

#include "fuzz_support.hpp"
#include "scan/socket_table_parser.hpp"
#include "scratch_files.hpp"
#include "store/json_store.hpp"

namespace {

using namespace ondrel;
using fuzz::check;
namespace fs = std::filesystem;

// Everything a restart must bring back, as text in stored order.
std::string state_of(const JSONStore& store) {
    std::string text;
    for (const boost::json::value& document :
         {store.peers_json(), store.blocklist, store.policies, store.config, store.state,
          store.history_json(), store.resolved_names}) {
        text += to_json_line(document) + "\n";
    }
    for (const LoggedEvent& event : store.events()) {
        text += to_json_line(*event.record) + "\n";
    }
    return text;
}

void seed_store(const DataPaths& paths) {
    save_json(paths.peers_path, boost::json::parse(R"({"198.51.100.7": {"ip": "198.51.100.7"}})"));
    save_json(paths.connection_history_path,
              boost::json::parse(R"({"tcp|192.168.1.20:51234|198.51.100.7:15365|0|ESTAB":
                  {"first_seen": "2024-05-01T12:00:00+00:00", "seen_count": 1,
                   "was_active": true}})"));
    save_json(paths.events_path, boost::json::parse(R"([{"proto": "tcp"}])"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path home = fuzz::scratch_dir() / "home";
    std::error_code ec;
    fs::remove_all(home, ec);
    const DataPaths paths = DataPaths::for_home(home);
    ensure_dirs(paths);
    seed_store(paths);
    fuzz::write_scratch_file("home" / fs::relative(paths.data_dir / "journal.jsonl", home),
                             std::string_view(reinterpret_cast<const char*>(data), size));

    static const ConnectionRecord scanned = *parse_ss_line(
        "tcp ESTAB 0 0 192.168.1.20:51234 198.51.100.7:15365 users:((\"java\",fd=187))");
    std::string expected;
    {
        // An exception escaping here is a finding: libFuzzer reports it as a crash.
        JSONStore store(paths);
        ConnectionRecord record = scanned;
        const std::string key = record_key(record);
        store.update_connection_history(key, record, KeySet{});
        store.update_peer(record);
        store.log_event(record);
        store.mark_inactive_connections(KeySet{key});
        store.commit();
        expected = state_of(store);
    }
    JSONStore restarted(paths);
    check(state_of(restarted) == expected, "a restart does not bring back the committed state");
    restarted.persist_all();
    for (const fs::path* file :
         {&paths.peers_path, &paths.blocklist_path, &paths.policies_path, &paths.config_path,
          &paths.state_path, &paths.connection_history_path, &paths.resolved_names_path,
          &paths.events_path}) {
        check(read_json_file(*file).status == LoadResult::Status::ok,
              "a written file does not read back", file->string());
    }
    check(state_of(JSONStore(paths)) == expected, "the written files say something else");
    return 0;
}

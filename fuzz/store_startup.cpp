// Any bytes as any one of the store's files, the way a hand edit or a broken
// disk could leave it. The first byte picks the file, the rest is its content.
// The store starts up, writes, takes a few updates and writes again; then
// every file it wrote must read back, no member of a readable document may be
// gone, and an unreadable file must have been set aside unchanged, not lost.

#include <array>

#include "fuzz_support.hpp"
#include "scan/socket_table_parser.hpp"
#include "scratch_files.hpp"
#include "store/json_store.hpp"

namespace {

using namespace ondrel;
using fuzz::check;
namespace fs = std::filesystem;

constexpr std::array FILES = {
    &DataPaths::peers_path,          &DataPaths::blocklist_path,
    &DataPaths::policies_path,       &DataPaths::config_path,
    &DataPaths::state_path,          &DataPaths::connection_history_path,
    &DataPaths::resolved_names_path, &DataPaths::events_path,
};

// The same records in every run, so that seeds holding entries for their keys
// and addresses lead the fuzzer into the update paths. No pid: nothing here
// may ever signal a process.
ConnectionRecord record_from(std::string_view line) {
    std::optional<ConnectionRecord> record = parse_ss_line(line);
    check(record.has_value(), "seed line does not read");
    return *record;
}

void run_store(const DataPaths& paths, ConnectionRecord transport, ConnectionRecord proxy) {
    JSONStore store(paths);
    store.persist_all();
    // One scan cycle's updates, as the application makes them.
    KeySet seen;
    for (ConnectionRecord* record : {&transport, &proxy}) {
        const std::string key = record_key(*record);
        store.update_connection_history(key, *record, KeySet{});
        seen.insert(key);
        const std::string ip = peer_ip_for_record(*record);
        record->action = store.get_action_for_peer(ip);
        record->resolved_name = store.resolve_name_for_ip(ip);
        store.update_peer(*record);
        store.log_event(*record);
    }
    store.mark_inactive_connections(seen);
    store.commit();
    store.persist_all();
    // The user's operations, each of which goes to the journal.
    const std::string ip = peer_ip_for_record(transport);
    store.set_action_for_peer(ip, PeerAction::block);
    store.commit();
    store.save_peer_notes(ip, "notes\n\"quoted\"");
    store.commit();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const fs::path home = fuzz::scratch_dir() / "home";
    std::error_code ec;
    fs::remove_all(home, ec);
    const DataPaths paths = DataPaths::for_home(home);
    ensure_dirs(paths);
    const fs::path& target = paths.*FILES[data[0] % FILES.size()];
    const std::string_view content(reinterpret_cast<const char*>(data + 1), size - 1);
    fuzz::write_scratch_file("home" / fs::relative(target, home), content);

    const LoadResult before = read_json_file(target);
    const bool is_events = target == paths.events_path;
    const bool readable = before.status == LoadResult::Status::ok &&
                          (is_events ? before.value.is_array() : before.value.is_object());

    static const ConnectionRecord transport = record_from(
        "tcp ESTAB 0 0 192.168.1.20:51234 198.51.100.7:15365 users:((\"java\",fd=187))");
    static const ConnectionRecord proxy =
        record_from("tcp ESTAB 0 0 127.0.0.1:40022 127.0.0.1:4444");
    // An exception escaping here is a finding: libFuzzer reports it as a crash.
    run_store(paths, transport, proxy);

    for (const auto file : FILES) {
        const LoadResult after = read_json_file(paths.*file);
        check(after.status == LoadResult::Status::ok, "a written file does not read back",
              (paths.*file).string());
        check(file == &DataPaths::events_path ? after.value.is_array() : after.value.is_object(),
              "a written file holds the wrong kind", (paths.*file).string());
    }
    if (!is_events && readable) {
        // The store only ever adds or replaces members of a document it read.
        const boost::json::object written = read_json_file(target).value.get_object();
        for (const auto& member : before.value.get_object()) {
            check(written.contains(member.key()), "a member was lost", member.key());
        }
    }
    if (!is_events && !readable) {
        // What could not be read is kept, byte for byte, under another name.
        bool kept = false;
        for (const auto& entry : fs::directory_iterator(target.parent_path())) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with(target.filename().string() + ".corrupt-")) {
                std::FILE* file = std::fopen(entry.path().c_str(), "rb");
                std::string bytes(content.size() + 1, '\0');
                const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
                std::fclose(file);
                kept = kept || (got == content.size() && bytes.substr(0, got) == content);
            }
        }
        check(kept, "an unreadable file was not set aside whole", target.string());
    }
    return 0;
}

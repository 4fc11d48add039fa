// The exact bytes of connection_history.json and peers.json after a load and
// after one cycle of operations, for stores with every oddity a hand edit can
// leave: the files are the user's, and how the store holds its entries in
// memory must never show in them.
//
// Each case under fixtures/store_bytes/<case>/ holds the input files and the
// expected files in loaded/ (a load and a whole write) and cycled/ (a load,
// one scan cycle, notes, a name and an action, then a whole write). Running
// the test with ONDREL_REWRITE_STORE_BYTES=1 writes the expected files from
// the current code instead of comparing; review their diff before committing.

#include <cstdlib>
#include <random>

#include "core/peer_action.hpp"
#include "store/store_fixture.hpp"

namespace ondrel::store_test {
namespace {

namespace fs = std::filesystem;

const fs::path CASES = fs::path(ONDREL_FIXTURES) / "store_bytes";

const char* const CASE_NAMES[] = {
    "plain",              // entries as this program writes them
    "empty",              // empty documents, empty lists and empty entries
    "unknown_members",    // first, middle and last, deep nesting, in touched and untouched entries
    "hand_edited_times",  // no offset, Z, another offset, no or long fraction, "", text, a number
    "wrong_kinds",        // counts, flags, lists, ports and whole entries of another kind
    "long_port_lists",    // 31 and 32 ports: either side of where a list gets an index
    "text_escapes",       // non-ASCII, control bytes, quotes, backslashes, U+2028, escaped input
    "duplicate_keys",     // the same key twice in a document and in an entry
    "odd_doubles",        // doubles that must keep their exact value and form
};

// The documents under test, by file name.
const std::pair<const char*, fs::path DataPaths::*> FILES[] = {
    {"connection_history.json", &DataPaths::connection_history_path},
    {"peers.json", &DataPaths::peers_path},
};

bool rewriting() {
    const char* flag = std::getenv("ONDREL_REWRITE_STORE_BYTES");
    return flag != nullptr && std::string_view(flag) == "1";
}

// One scan cycle over the peers the cases edit: 198.51.100.7 (two
// connections, one of them in the previous scan), .8 and .9 (the long port
// lists), and 203.0.113.9, which no case has; then the user's operations.
void run_cycle(JSONStore& store) {
    const std::string now = "2024-06-01T08:30:00.250000+00:00";
    auto record = [&](std::string ip, std::string state, std::int64_t local, std::int64_t remote) {
        ConnectionRecord r = make_record(std::move(ip), std::move(state), now);
        r.local_port = local;
        r.remote_port = remote;
        return r;
    };
    std::vector<ConnectionRecord> scanned = {
        record("198.51.100.7", "ESTAB", 51234, 15365),
        record("198.51.100.7", "CLOSE_WAIT", 51235, 15365),
        record("198.51.100.8", "SYN_SENT", 40000, 4444),
        record("198.51.100.9", "ESTAB", 1031, 15365),
        record("203.0.113.9", "ESTAB", 51236, 23456),
    };
    scanned[2].process_name = "i2pd";
    const KeySet previous = {record_key(scanned[0])};
    KeySet current;
    for (ConnectionRecord& r : scanned) {
        const std::string key = record_key(r);
        current.insert(key);
        store.update_connection_history(key, r, previous);
        const std::string ip = peer_ip_for_record(r);
        r.action = store.get_action_for_peer(ip);
        r.resolved_name = store.resolve_name_for_ip(ip);
        store.update_peer(r);
    }
    store.mark_inactive_connections(current);
    store.save_peer_notes("198.51.100.7", "line\nbreak \"quoted\" \\ é 🙂 \u2028 \x01");
    store.save_resolved_name("198.51.100.8", "peer-b.example.i2p");
    store.set_action_for_peer("198.51.100.9", PeerAction::block);
    store.show_action_on_peer("198.51.100.9");
}

class FileBytesTest : public StoreTest, public ::testing::WithParamInterface<const char*> {
  protected:
    fs::path case_dir() const { return CASES / GetParam(); }

    void load_inputs() {
        for (const auto& [name, file] : FILES) {
            if (fs::exists(case_dir() / name)) {
                write(paths.*file, read(case_dir() / name));
            }
        }
    }

    // `may_rewrite`: false where the files must equal what an earlier step wrote.
    void expect_files(const char* stage, bool may_rewrite = true) {
        for (const auto& [name, file] : FILES) {
            const fs::path expected = case_dir() / stage / name;
            if (may_rewrite && rewriting()) {
                fs::create_directories(expected.parent_path());
                write(expected, read(paths.*file));
                continue;
            }
            EXPECT_EQ(read(paths.*file), read(expected)) << expected;
        }
    }
};

TEST_P(FileBytesTest, LoadAndWriteGivesTheExpectedBytes) {
    load_inputs();
    open_store()->persist_all();
    expect_files("loaded");
}

TEST_P(FileBytesTest, ACycleOverTheLoadedStoreGivesTheExpectedBytes) {
    load_inputs();
    auto store = open_store();
    run_cycle(*store);
    store->persist_all();
    expect_files("cycled");

    // The journal holds the same: a restart that replays it, from the same
    // inputs in a fresh data directory, writes the same bytes.
    fs::remove_all(paths.base_dir);
    load_inputs();
    store = open_store();
    run_cycle(*store);
    store->commit();
    store.reset();
    open_store()->persist_all();
    expect_files("cycled", false);
}

INSTANTIATE_TEST_SUITE_P(Cases, FileBytesTest, ::testing::ValuesIn(CASE_NAMES),
                         [](const auto& param_info) { return std::string(param_info.param); });

// Random documents mixing entries in the written form with odd ones: a load
// followed by a whole write gives exactly the text of the parsed input laid
// out again, whatever the store holds the entries as.
class RandomDocument {
  public:
    explicit RandomDocument(std::uint32_t seed) : random_(seed) {}

    std::string history(std::size_t entries) {
        return _object(entries, [this](std::string& out) {
            if (_chance(3)) {
                _odd_value(out, 0);
                return;
            }
            out += R"({"first_seen": )";
            _time(out);
            out += R"(, "last_seen": )";
            _time(out);
            out += ", \"seen_count\": " + std::to_string(_pick(0, 1000));
            out += ", \"reconnect_count\": " + std::to_string(_pick(0, 10));
            out += _chance(2) ? R"(, "was_active": true})" : R"(, "was_active": false})";
        });
    }

    std::string peers(std::size_t entries) {
        return _object(entries, [this](std::string& out) {
            if (_chance(3)) {
                _odd_value(out, 0);
                return;
            }
            out += R"({"ip": "198.51.100.1", "first_seen": )";
            _time(out);
            out += R"(, "last_seen": )";
            _time(out);
            out += R"(, "states": ["ESTAB"], "local_ports": [)";
            const int ports = _pick(0, 40);
            for (int i = 0; i < ports; ++i) {
                out += (i == 0 ? "" : ", ") + std::to_string(_pick(0, 65535));
            }
            out += R"(], "remote_ports": [15365], "processes": ["java"],)";
            out += R"( "classifications": ["i2p_likely"], "hit_count": 3, "reconnect_count": 0,)";
            out += R"( "action": "observe", "blocked": false, "resolved_name": "", "notes": )";
            _text(out);
            out += '}';
        });
    }

  private:
    std::mt19937 random_;

    int _pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    bool _chance(int one_in) { return _pick(1, one_in) == 1; }

    template <typename Entry>
    std::string _object(std::size_t entries, Entry entry) {
        std::string out = "{";
        for (std::size_t i = 0; i < entries; ++i) {
            out += i == 0 ? "\n" : ",\n";
            // A few keys come twice.
            _text(out, _chance(10) ? 0 : static_cast<int>(i) + 1);
            out += ": ";
            entry(out);
        }
        return out + "\n}";
    }

    void _time(std::string& out) {
        static const char* const TIMES[] = {
            R"("2024-05-01T12:00:00+00:00")",
            R"("2024-05-01T12:00:00.123456+00:00")",
            R"("2024-05-01T12:00:00")",
            R"("2024-05-01T12:00:00Z")",
            R"("2024-05-01T14:00:00+02:00")",
            R"("2024-05-01T12:00:00.1234567+00:00")",
            R"("")",
            R"("x")",
            "5",
            "null",
        };
        out += TIMES[_pick(0, 9)];
    }

    // A text from pieces that escaping and UTF-8 get wrong; `id` > 0 makes it unique.
    void _text(std::string& out, int id = -1) {
        static const char* const PIECES[] = {"a",     "é",      "🙂",  R"(\u00e9)",
                                             R"(\")", R"(\\)",  R"(\n)", R"(\u0001)",
                                             R"(\/)", "\u2028", R"(\t)", "tcp|1.2.3.4:5"};
        out += '"';
        if (id >= 0) {
            out += std::to_string(id);
        }
        const int pieces = _pick(0, 4);
        for (int i = 0; i < pieces; ++i) {
            out += PIECES[_pick(0, 11)];
        }
        out += '"';
    }

    void _odd_value(std::string& out, int depth) {
        static const char* const SCALARS[] = {
            "null",
            "true",
            "0",
            "-0.0",
            "0.1",
            "1e300",
            "5e-324",
            "1e999",
            "-1e999",
            "18446744073709551615",
            "-9223372036854775808",
            "1E5",
            "2.50",
        };
        switch (depth > 3 ? 0 : _pick(0, 3)) {
            case 0:
                out += SCALARS[_pick(0, 12)];
                break;
            case 1:
                _text(out);
                break;
            case 2: {
                out += '[';
                const int n = _pick(0, 3);
                for (int i = 0; i < n; ++i) {
                    out += i == 0 ? "" : ",";
                    _odd_value(out, depth + 1);
                }
                out += ']';
                break;
            }
            default: {
                out += "{ ";
                static const char* const KEYS[] = {"first_seen", "seen_count",  "was_active",
                                                   "ip",         "local_ports", "x"};
                const int n = _pick(0, 4);
                for (int i = 0; i < n; ++i) {
                    out += i == 0 ? "\"" : ", \"";
                    out += KEYS[_pick(0, 5)];
                    out += "\": ";
                    _odd_value(out, depth + 1);
                }
                out += '}';
            }
        }
    }
};

using RoundTripTest = StoreTest;

TEST_F(RoundTripTest, ALoadedStoreWritesItsInputLaidOutAgain) {
    for (std::uint32_t seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(seed);
        RandomDocument random(seed);
        const std::string history = random.history(60);
        const std::string peers = random.peers(60);
        write(paths.connection_history_path, history);
        write(paths.peers_path, peers);
        open_store()->persist_all();
        EXPECT_EQ(read(paths.connection_history_path),
                  to_json_text(parse_json_text(history).value()));
        EXPECT_EQ(read(paths.peers_path), to_json_text(parse_json_text(peers).value()));
    }
}

}  // namespace
}  // namespace ondrel::store_test

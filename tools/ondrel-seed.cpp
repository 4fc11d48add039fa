// Fills a home directory with a store of a busy router's size, and writes an
// ss output of I2P sockets to go with it, for measuring scan cycles.
//
//   ondrel-seed HOME SS_OUTPUT [--history N] [--peers N] [--events N] [--ss-lines N]

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <charconv>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>

#include "core/json_files.hpp"
#include "core/records.hpp"

namespace {

// Turns command-line counts into three JSON files under the home directory and one text listing of
// sockets. The main function parses the counts, creates the directories, then builds and saves
// each document in turn before writing the listing. The builders derive their varying fields from
// a loop index by division and remainder and read neither a clock nor a random source, so equal
// counts give equal records. The peer count is shared by the history, the peer store and the
// listing, which keeps their addresses within the same set.
struct Sizes {
    std::int64_t history = 200000;
    std::int64_t peers = 20000;
    std::int64_t events = 20000;
    std::int64_t ss_lines = 2000;
};

[[noreturn]] void usage() {
    std::cerr << "usage: ondrel-seed HOME SS_OUTPUT [--history N] [--peers N] [--events N] "
                 "[--ss-lines N]\n";
    std::exit(2);
}

// Spreads the index over the last three octets, lowest last: 70000 gives 10.1.17.112. Addresses
// are distinct for indexes below 16777216 (256 cubed) and repeat from there.
std::string peer_ip(std::int64_t n) {
    return "10." + std::to_string(n / 65536 % 256) + "." + std::to_string(n / 256 % 256) + "." +
           std::to_string(n % 256);
}

const std::string SEEN = "2024-05-01T12:00:03.417211+00:00";

// Needs a peer count of at least 1, because it is used as a divisor.
boost::json::object history(std::int64_t count, std::int64_t peers) {
    boost::json::object document;
    document.reserve(count);
    for (std::int64_t i = 0; i < count; ++i) {
        std::string key = "tcp|192.168.1.20:" + std::to_string(10000 + i % 50000) + "|" +
                          peer_ip(i % peers) + ":" + std::to_string(40000 + i / 50000) +
                          "|2211|ESTAB";
        boost::json::object entry;
        entry["first_seen"] = SEEN;
        entry["last_seen"] = SEEN;
        entry["seen_count"] = 3;
        entry["reconnect_count"] = 1;
        entry["was_active"] = false;
        document[key] = std::move(entry);
    }
    return document;
}

boost::json::object peers(std::int64_t count) {
    boost::json::object document;
    document.reserve(count);
    for (std::int64_t i = 0; i < count; ++i) {
        ondrel::PeerRecord peer;
        peer.ip = peer_ip(i);
        peer.first_seen = SEEN;
        peer.last_seen = SEEN;
        peer.states = {"ESTAB"};
        peer.local_ports = {10000 + i % 50000};
        peer.remote_ports = {40000, 40001, 40002, 40003};
        peer.processes = {"java"};
        peer.classifications = {"java_network"};
        peer.hit_count = 10;
        peer.action = "observe";
        // The address is the key, so a repeated address would replace the earlier record instead
        // of adding one.
        document[peer.ip] = ondrel::to_json(peer);
    }
    return document;
}

ondrel::ConnectionRecord sample_record(std::int64_t i) {
    ondrel::ConnectionRecord record;
    record.proto = "tcp";
    record.local_ip = "192.168.1.20";
    // Stays within 20000 to 59999, then starts over.
    record.local_port = 20000 + i % 40000;
    record.remote_ip = peer_ip(i % 20000);
    record.remote_port = 15365;
    record.state = "ESTAB";
    record.pid = 2211;
    record.process_name = "java";
    record.observed_at = SEEN;
    record.classification = "i2p_likely";
    record.action = "observe";
    record.first_seen = SEEN;
    record.last_seen = SEEN;
    record.service_name = "I2P Router Transport";
    record.process_description = "Java I2P Component";
    return record;
}

boost::json::array events(std::int64_t count) {
    boost::json::array document;
    document.reserve(count);
    for (std::int64_t i = 0; i < count; ++i) {
        document.emplace_back(ondrel::to_json(sample_record(i)));
    }
    return document;
}

// Java sockets on high ports: every line passes the I2P filter, and the
// remote addresses are peers the store already knows.
void write_ss_output(const std::string& path, std::int64_t lines, std::int64_t peers) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (std::int64_t i = 0; i < lines; ++i) {
        out << "tcp   ESTAB  0      0      192.168.1.20:" << 20000 + i % 40000 << "    "
            << peer_ip(i % peers) << ":" << 15000 + i % 1000
            << "  users:((\"java\",pid=2211,fd=" << 100 + i << "))\n";
    }
    // A failed open also leaves the stream in a failed state and turns the writes above into
    // no-ops, so this one check covers it too.
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        usage();
    }
    Sizes sizes;
    // Options come in name and value pairs, hence the step of two. A repeated option keeps its
    // last value.
    for (int i = 3; i < argc; i += 2) {
        std::string option = argv[i];
        if (i + 1 >= argc) {
            usage();
        }
        std::string text = argv[i + 1];
        std::int64_t value = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        // The end pointer must reach the end of the text, so "12k" is refused although 12 was
        // parsed. Overflow arrives as an error code.
        if (error != std::errc() || end != text.data() + text.size() || value < 0) {
            usage();
        }
        if (option == "--history") {
            sizes.history = value;
        } else if (option == "--peers") {
            sizes.peers = value;
        } else if (option == "--events") {
            sizes.events = value;
        } else if (option == "--ss-lines") {
            sizes.ss_lines = value;
        } else {
            usage();
        }
    }
    // Zero is accepted for the other counts, but this one divides in the history and listing
    // loops.
    if (sizes.peers < 1) {
        usage();
    }
    try {
        ondrel::DataPaths paths = ondrel::DataPaths::for_home(argv[1]);
        // The directories must exist before the saves. A later failure leaves the files already
        // saved in place and exits with 1, while bad usage exits with 2.
        ondrel::ensure_dirs(paths);
        ondrel::save_json(paths.connection_history_path, history(sizes.history, sizes.peers));
        ondrel::save_json(paths.peers_path, peers(sizes.peers));
        ondrel::save_json(paths.events_path, events(sizes.events));
        write_ss_output(argv[2], sizes.ss_lines, sizes.peers);
    } catch (const std::exception& error) {
        std::cerr << "ondrel-seed: " << error.what() << '\n';
        return 1;
    }
    return 0;
}

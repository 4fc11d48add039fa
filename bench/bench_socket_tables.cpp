// The kernel's socket tables of a busy router run by an account of its own,
// read once per scan cycle: 5,000 sockets, most of them transport connections
// to peers, which ss lists without a process to an ordinary user. Measured:
// reading the four tables, and a whole scan that reads them and gives every
// record its owner.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "os/socket_tables.hpp"
#include "scan/scanner.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

constexpr unsigned ROUTER_UID = 102;
constexpr int TRANSPORT_PORT = 20995;

struct Peer {
    int a = 0;
    int b = 0;
    int port = 0;
    int local_port = 0;
};

Peer peer_of(int i) {
    return {1 + i % 250, 1 + (i / 250) % 250, 10000 + i % 50000, 30000 + i % 30000};
}

// An IPv4 address as the tables print it: its four bytes read as one 32-bit
// word in the machine's (little-endian) order.
std::string table_address(int b0, int b1, int b2, int b3) {
    char text[9];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X", b3, b2, b1, b0);
    return text;
}

std::string table_row(int slot, const std::string& local, int local_port, const std::string& remote,
                      int remote_port, const char* state, unsigned uid, int inode) {
    char row[256];
    std::snprintf(row, sizeof row,
                  "%4d: %s:%04X %s:%04X %s 00000000:00000000 00:00000000 00000000 %5u        0 "
                  "%d 1 0000000000000000 20 4 30 10 -1\n",
                  slot, local.c_str(), local_port, remote.c_str(), remote_port, state, uid, inode);
    return row;
}

// The four tables under <dir>/net, and the ss output that lists the same
// sockets without their process.
struct BusyRouter {
    ondrel::testing::TempDir dir{"ondrel-bench-tables"};
    std::string ss_output;

    explicit BusyRouter(int sockets) {
        fs::create_directories(dir.path() / "net");
        const std::string heading =
            "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
            "timeout inode\n";
        std::string tcp = heading;
        std::string udp = heading;
        const std::string own = table_address(192, 0, 2, 2);
        const std::string any = table_address(0, 0, 0, 0);
        tcp += table_row(0, any, TRANSPORT_PORT, any, 0, "0A", ROUTER_UID, 1000);
        udp += table_row(0, any, TRANSPORT_PORT, any, 0, "07", ROUTER_UID, 1001);
        ss_output += "tcp LISTEN 0 4096 0.0.0.0:" + std::to_string(TRANSPORT_PORT) +
                     " 0.0.0.0:*\nudp UNCONN 0 0 0.0.0.0:" + std::to_string(TRANSPORT_PORT) +
                     " 0.0.0.0:*\n";
        for (int i = 2; i < sockets; ++i) {
            const Peer peer = peer_of(i);
            const std::string remote = table_address(198, 51, peer.a, peer.b);
            const std::string peer_text =
                "198.51." + std::to_string(peer.a) + "." + std::to_string(peer.b);
            // One in five is SSU2 over UDP, the rest NTCP2 over TCP; one in ten
            // belongs to another program of the desktop user.
            const unsigned uid = i % 10 == 0 ? 1000 : ROUTER_UID;
            if (i % 5 == 0) {
                udp += table_row(i, own, TRANSPORT_PORT, remote, peer.port, "01", uid, 1000 + i);
                ss_output += "udp ESTAB 0 0 192.0.2.2:" + std::to_string(TRANSPORT_PORT) + " " +
                             peer_text + ":" + std::to_string(peer.port) + "\n";
            } else {
                tcp += table_row(i, own, peer.local_port, remote, peer.port, "01", uid, 1000 + i);
                ss_output += "tcp ESTAB 0 0 192.0.2.2:" + std::to_string(peer.local_port) + " " +
                             peer_text + ":" + std::to_string(peer.port) + "\n";
            }
        }
        std::ofstream(dir.path() / "net" / "tcp") << tcp;
        std::ofstream(dir.path() / "net" / "udp") << udp;
        std::ofstream(dir.path() / "net" / "tcp6") << heading;
        std::ofstream(dir.path() / "net" / "udp6") << heading;
    }
};

void BM_ReadSocketTables(benchmark::State& state) {
    const BusyRouter router(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const ondrel::SocketTables tables = ondrel::SocketTables::read(router.dir.path());
        benchmark::DoNotOptimize(tables.sockets().data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadSocketTables)->Arg(5000)->Unit(benchmark::kMillisecond);

// The scan a cycle runs with "Router ports" on, from the tool's output to the
// records: reading the tables is what it adds to the scan without them.
void BM_ScanWithRouterOwners(benchmark::State& state) {
    const BusyRouter router(static_cast<int>(state.range(0)));
    ondrel::System system = ondrel::real_system();
    system.roots.proc = router.dir.path();
    system.find_program = [](const std::string& name) { return std::optional(name); };
    system.run_command = [&router](const std::vector<std::string>&, const ondrel::CommandLimit&) {
        return ondrel::CommandResult{router.ss_output};
    };
    ondrel::RouterFinding finding;
    ondrel::FoundRouter i2pd;
    i2pd.uids = {ROUTER_UID};
    i2pd.running = true;
    i2pd.ports = {{"tcp", TRANSPORT_PORT, "I2P Router Transport (NTCP2)", false},
                  {"udp", TRANSPORT_PORT, "I2P Router Transport (SSU2)", false}};
    finding.routers.push_back(i2pd);
    const bool router_aware = state.range(1) != 0;
    const bool only_i2p = state.range(2) != 0;
    const ondrel::ConnectionScanner scanner(system, only_i2p, router_aware);
    std::size_t listed = 0;
    for (auto _ : state) {
        const ondrel::ScanResult scan = scanner.scan(&finding);
        listed = scan.records.size();
        benchmark::DoNotOptimize(scan.records.data());
    }
    state.counters["listed"] = static_cast<double>(listed);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
// Without "Router ports" and with "Only I2P" off the same records are listed,
// without owners.
BENCHMARK(BM_ScanWithRouterOwners)
    ->Args({5000, 0, 1})
    ->Args({5000, 0, 0})
    ->Args({5000, 1, 1})
    ->ArgNames({"sockets", "router_aware", "only_i2p"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

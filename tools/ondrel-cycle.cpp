// Runs Ondrel's scan cycles without a window: starts up as the program does,
// runs the cycles, resolves names and exports a snapshot as the window's
// buttons would, and prints every message of the UI queue to standard output
// as one JSON line ["kind", payload]. The end-to-end tests and the cycle
// benchmark drive the program through it.
//
//   ondrel-cycle [--cycles N] [--scan-now] [--resolve IP]... [--export PATH] [--timings]
//                [--firewall-blocks on|off] [--block IP]... [--unblock IP]... [--hold]
//                [--system-root DIR]
//
// --firewall-blocks switches "Firewall blocks" as its check box does, --block
// and --unblock give a peer the action "block" or "observe" (before the
// cycles), and --hold waits, once all is done and ["held", null] printed,
// until standard input ends.
//
// --system-root reads /proc, /etc and /var/lib below DIR and knows no user
// accounts: a test gives the program a machine of its own, which a router
// running on the test's machine does not change.

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "app/application.hpp"
#include "app/instance_lock.hpp"
#include "process_io.hpp"
#include "process_memory.hpp"

namespace {

using ondrel::OndrelApp;
using ondrel::UiMessage;

struct Options {
    std::int64_t cycles = 1;
    bool scan_now = false;
    std::vector<std::string> resolve;
    std::string export_path;
    bool timings = false;
    std::optional<bool> firewall_blocks;
    // The peers to block (true) or unblock, in the order given.
    std::vector<std::pair<std::string, bool>> actions;
    bool hold = false;
    std::string system_root;
};

[[noreturn]] void usage() {
    std::cerr << "usage: ondrel-cycle [--cycles N] [--scan-now] [--resolve IP]... "
                 "[--export PATH] [--timings] [--firewall-blocks on|off] [--block IP]... "
                 "[--unblock IP]... [--hold] [--system-root DIR]\n";
    std::exit(2);
}

Options read_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                usage();
            }
            return argv[++i];
        };
        if (option == "--cycles") {
            std::string text = value();
            auto [end, error] =
                std::from_chars(text.data(), text.data() + text.size(), options.cycles);
            if (error != std::errc() || end != text.data() + text.size() || options.cycles < 0) {
                usage();
            }
        } else if (option == "--scan-now") {
            options.scan_now = true;
        } else if (option == "--resolve") {
            options.resolve.push_back(value());
        } else if (option == "--export") {
            options.export_path = value();
        } else if (option == "--timings") {
            options.timings = true;
        } else if (option == "--firewall-blocks") {
            const std::string on = value();
            if (on != "on" && on != "off") {
                usage();
            }
            options.firewall_blocks = on == "on";
        } else if (option == "--block") {
            options.actions.emplace_back(value(), true);
        } else if (option == "--unblock") {
            options.actions.emplace_back(value(), false);
        } else if (option == "--hold") {
            options.hold = true;
        } else if (option == "--system-root") {
            options.system_root = value();
        } else {
            usage();
        }
    }
    return options;
}

// What a message carries, as the driver prints it after the kind.
struct Payload {
    boost::json::value operator()(const ondrel::StatusMessage& status) const {
        return boost::json::string(status.text);
    }
    boost::json::value operator()(const ondrel::LogMessage& log) const {
        return boost::json::string(log.text);
    }
    boost::json::value operator()(const ondrel::ScanComplete& complete) const {
        return complete.count;
    }
    boost::json::value operator()(const ondrel::NameResolved& found) const {
        return boost::json::array{boost::json::string(found.ip), boost::json::string(found.name)};
    }
    boost::json::value operator()(const ondrel::ResolveFailed& failed) const {
        return boost::json::array{boost::json::string(failed.ip),
                                  boost::json::string(failed.error)};
    }
    boost::json::value operator()(const ondrel::LoadProgress& progress) const {
        return boost::json::array{progress.done, progress.total};
    }
    boost::json::value operator()(const ondrel::StoreLoaded&) const { return nullptr; }
    boost::json::value operator()(const ondrel::LoadFailed& failed) const {
        return boost::json::string(failed.text);
    }
    boost::json::value operator()(const ondrel::Notification& notification) const {
        return boost::json::array{boost::json::string(notification.summary),
                                  boost::json::string(notification.body)};
    }
    boost::json::value operator()(const ondrel::HistoryPruned& pruned) const {
        return boost::json::string(ondrel::history_pruned_text(pruned));
    }
    boost::json::value operator()(const ondrel::HistoryCounted& counted) const {
        return boost::json::string(ondrel::history_removal_question(counted));
    }
};

void print(const UiMessage& message) {
    const boost::json::array line{boost::json::string(ondrel::message_kind(message)),
                                  std::visit(Payload{}, message)};
    std::cout << boost::json::serialize(line) << '\n';
}

// Prints the messages as the window shows them, after the application
// has applied them; gives the addresses whose lookup results were among them.
std::vector<std::string> drain(OndrelApp& app) {
    std::vector<std::string> answered;
    while (std::optional<UiMessage> message = app.take_message()) {
        print(*message);
        if (const auto* found = std::get_if<ondrel::NameResolved>(&*message)) {
            answered.push_back(found->ip);
        } else if (const auto* failed = std::get_if<ondrel::ResolveFailed>(&*message)) {
            answered.push_back(failed->ip);
        }
    }
    std::cout.flush();
    return answered;
}

// Waits for the firewall helper to finish what it was given, and prints what
// came of it as ["firewall", text] lines.
void drain_firewall(OndrelApp& app) {
    app.firewall().wait_idle();
    for (const ondrel::FirewallEvent& event : app.firewall().take_events()) {
        const boost::json::array line{"firewall", boost::json::string(event.text)};
        std::cout << boost::json::serialize(line) << '\n';
    }
    std::cout.flush();
}

void print_timings(std::int64_t cycle, const ondrel::CycleReport& report) {
    boost::json::object line;
    line["cycle"] = cycle;
    line["records"] = report.records;
    line["scan_ms"] = report.scan_ms;
    line["store_ms"] = report.store_ms;
    line["longest_hold_ms"] = report.longest_hold_ms;
    line["records_ms"] = report.records_ms;
    line["inactive_ms"] = report.inactive_ms;
    line["journal_ms"] = report.journal_ms;
    line["journal_bytes"] = report.journal_bytes;
    // All that the process has written up to the end of this cycle.
    const ondrel::bench::ProcessIo io = ondrel::bench::process_io();
    line["wchar"] = io.written_bytes;
    line["write_bytes"] = io.disk_bytes;
    std::cerr << boost::json::serialize(line) << std::endl;
}

void resolve(OndrelApp& app, const std::string& ip) {
    if (app.resolve_peer_name(ip)) {
        return;  // a local address, named at once
    }
    for (;;) {
        for (const std::string& answered : drain(app)) {
            if (answered == ip) {
                return;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

ondrel::System system_for(const Options& options) {
    ondrel::System system = ondrel::real_system();
    if (!options.system_root.empty()) {
        const std::filesystem::path root = options.system_root;
        system.roots.proc = root / "proc";
        system.roots.etc = root / "etc";
        system.roots.var_lib = root / "var" / "lib";
        system.find_account = [](const std::string&) { return std::optional<ondrel::Account>(); };
        system.find_account_by_uid = [](uid_t) { return std::optional<ondrel::Account>(); };
    }
    return system;
}

// The termination signal that arrived, or 0. A thread of its own waits for
// SIGTERM and SIGINT, which every other thread blocks: a scan's command runs
// in a process group of its own, so the signal would not reach it, and a
// command that never ends would outlive the driver.
std::atomic<int> stopped_by{0};

int run(const Options& options) {
    const ondrel::DataPaths& paths = ondrel::default_paths();
    ondrel::ensure_dirs(paths);
    // Like the program: never two writers of the same store files.
    ondrel::InstanceLock instance(ondrel::lock_file_path(paths));
    if (instance.status() != ondrel::InstanceLock::Status::held) {
        std::cerr << "ondrel-cycle: "
                  << (instance.status() == ondrel::InstanceLock::Status::held_elsewhere
                          ? "Ondrel is already running for this user"
                          : instance.failure())
                  << '\n';
        return 1;
    }
    OndrelApp app(paths, system_for(options));
    std::atomic<bool> done{false};
    std::thread signals([&] {
        sigset_t set;
        ::sigemptyset(&set);
        ::sigaddset(&set, SIGTERM);
        ::sigaddset(&set, SIGINT);
        int signal = 0;
        while (::sigwait(&set, &signal) == 0 && !done.load()) {
            stopped_by = signal;
            app.stop_scans();
        }
    });
    struct EndSignals {
        std::atomic<bool>& done;
        std::thread& signals;
        ~EndSignals() {
            done = true;
            ::pthread_kill(signals.native_handle(), SIGTERM);
            signals.join();
        }
    } end_signals{done, signals};
    drain(app);
    app.start_up();
    drain(app);
    if (options.firewall_blocks) {
        app.store_firewall_blocks(*options.firewall_blocks);
    }
    for (const auto& [ip, block] : options.actions) {
        app.apply_action({ondrel::ActionTarget{ondrel::ActionTarget::Kind::peer, ip}},
                         block ? "block" : "observe");
    }
    drain(app);
    drain_firewall(app);

    // With --timings: how long a thread that takes the store lock every 10 ms,
    // as the window does, waits for it.
    std::atomic<bool> probing{options.timings};
    std::vector<double> waits_ms;
    std::thread probe([&] {
        while (probing.load()) {
            const auto start = std::chrono::steady_clock::now();
            app.wait_for_store();
            waits_ms.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count());
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });

    for (std::int64_t cycle = 1; cycle <= options.cycles && stopped_by.load() == 0; ++cycle) {
        ondrel::CycleReport report;
        if (options.scan_now) {
            ondrel::WindowSettings settings = app.initial_settings();
            report = app.run_scan_cycle(&settings);
        } else {
            report = app.run_scan_cycle();
        }
        drain(app);
        if (options.timings) {
            print_timings(cycle, report);
        }
    }

    probing = false;
    probe.join();
    if (options.timings) {
        const ondrel::Compactor::Totals compacted = app.compaction_totals();
        boost::json::object line;
        line["compactions"] = compacted.compactions;
        line["compaction_bytes"] = compacted.bytes;
        line["longest_compaction_hold_ms"] = compacted.longest_hold_ms;
        std::sort(waits_ms.begin(), waits_ms.end());
        line["longest_lock_wait_ms"] = waits_ms.empty() ? 0.0 : waits_ms.back();
        line["p99_lock_wait_ms"] = waits_ms.empty() ? 0.0 : waits_ms[waits_ms.size() * 99 / 100];
        // The whole process after the cycles: now, and the most it held at once.
        const ondrel::bench::ProcessMemory memory = ondrel::bench::process_memory();
        line["rss_bytes"] = memory.resident_bytes;
        line["peak_rss_bytes"] = memory.peak_resident_bytes;
        std::cerr << boost::json::serialize(line) << std::endl;
    }

    for (const std::string& ip : options.resolve) {
        if (stopped_by.load() == 0) {
            resolve(app, ip);
        }
    }

    if (!options.export_path.empty() && stopped_by.load() == 0) {
        // The statistics of the unfiltered table, as the window shows them.
        ondrel::ShownConnections table;
        table.rebuild(ondrel::ConnectionFilter{}, app.all_records());
        app.export_json(options.export_path, table.statistics());
    }

    drain_firewall(app);
    if (options.hold) {
        std::cout << "[\"held\",null]" << std::endl;
        std::string ignored;
        while (std::getline(std::cin, ignored)) {
        }
    }

    app.on_close();  // a failure is among the messages drained here
    drain(app);
    return stopped_by.load() == 0 ? 0 : 128 + stopped_by.load();
}

}  // namespace

int main(int argc, char** argv) {
    Options options = read_options(argc, argv);
    // Blocked before any thread starts, so that only the waiting thread
    // takes them.
    sigset_t termination;
    ::sigemptyset(&termination);
    ::sigaddset(&termination, SIGTERM);
    ::sigaddset(&termination, SIGINT);
    ::pthread_sigmask(SIG_BLOCK, &termination, nullptr);
    int status = 1;
    try {
        status = run(options);
    } catch (const std::exception& error) {
        std::cerr << "ondrel-cycle: " << error.what() << '\n';
    }
    return status;
}

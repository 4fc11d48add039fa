// Runs Ondrel's scan cycles without a window: starts up as the program does,
// runs the cycles, resolves names and exports a snapshot as the window's
// buttons would, and prints every message of the UI queue to standard output
// as one JSON line ["kind", payload]. The end-to-end tests and the cycle
// benchmark drive the program through it.
//
//   ondrel-cycle [--cycles N] [--scan-now] [--resolve IP]... [--export PATH] [--timings]

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <system_error>
#include <thread>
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
};

[[noreturn]] void usage() {
    std::cerr << "usage: ondrel-cycle [--cycles N] [--scan-now] [--resolve IP]... "
                 "[--export PATH] [--timings]\n";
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

void print_timings(std::int64_t cycle, const ondrel::CycleReport& report) {
    boost::json::object line;
    line["cycle"] = cycle;
    line["records"] = report.records;
    line["scan_ms"] = report.scan_ms;
    line["store_ms"] = report.store_ms;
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
    OndrelApp app(paths);
    drain(app);
    app.start_up();
    drain(app);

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

    for (std::int64_t cycle = 1; cycle <= options.cycles; ++cycle) {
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
        resolve(app, ip);
    }

    if (!options.export_path.empty()) {
        // The statistics of the unfiltered table, as the window shows them.
        ondrel::ShownConnections table;
        table.rebuild(ondrel::ConnectionFilter{}, app.all_records());
        app.export_json(options.export_path, table.statistics());
    }

    app.on_close();  // a failure is among the messages drained here
    drain(app);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options = read_options(argc, argv);
    int status = 1;
    try {
        status = run(options);
    } catch (const std::exception& error) {
        std::cerr << "ondrel-cycle: " << error.what() << '\n';
    }
    return status;
}

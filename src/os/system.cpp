#include "os/system.hpp"

namespace ondrel {

System real_system() {
    System system;
    system.find_program = [](const std::string& name) { return which(name); };
    system.run_command = [](const std::vector<std::string>& argv, const CommandLimit& limit) {
        return run_command(argv, limit);
    };
    system.machine_addresses = [] { return machine_addresses(); };
    system.pin_process = [](pid_t pid) { return pin_process(pid); };
    system.send_signal = [](const PinnedProcess& process, int signal) {
        return send_signal(process, signal);
    };
    system.reverse_lookup = [](const std::string& ip) { return reverse_lookup(ip); };
    system.find_account = [](const std::string& name) { return find_account(name); };
    system.find_account_by_uid = [](uid_t uid) { return find_account_by_uid(uid); };
    system.dump_sockets = [] { return dump_sockets(); };
    system.http_get = [](const HttpRequest& request) { return http_get(request); };
    system.utc_now = [] {
        return std::chrono::time_point_cast<std::chrono::microseconds>(
            std::chrono::system_clock::now());
    };
    return system;
}

}  // namespace ondrel

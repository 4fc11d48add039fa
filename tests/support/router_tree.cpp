/*
 * Lays out a small fake machine on disk and hands out a System whose roots point into it and whose
 * commands, addresses, HTTP and accounts are canned answers. The add_ methods take paths as the
 * real machine would spell them, and _where maps them into the tree. The larger set-ups are built
 * from these same methods.
 */
#include "support/router_tree.hpp"

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace ondrel::testing {

namespace fs = std::filesystem;

namespace {

void write_text(const fs::path& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary);
    file << text;
    if (!file) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

std::string read_router_fixture(const std::string& name) {
    std::ifstream file(std::string(ONDREL_FIXTURES) + "/router/" + name, std::ios::binary);
    if (!file) {
        throw std::runtime_error("no fixture router/" + name);
    }
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace

// home_ is built from dir_, so dir_ must stay declared before it in the class.
RouterTree::RouterTree() : home_(dir_.path() / "home" / "user") {
    for (const char* dir : {"proc", "etc", "var/lib", "home/user"}) {
        fs::create_directories(dir_.path() / dir);
    }
}

SystemRoots RouterTree::roots() const {
    SystemRoots roots;
    roots.proc = dir_.path() / "proc";
    roots.etc = dir_.path() / "etc";
    roots.var_lib = dir_.path() / "var/lib";
    roots.home = home_;
    return roots;
}

// The accounts are copied into the lookups here, so add accounts before calling this. Files may be
// added later, since the roots are just paths into the tree.
System RouterTree::system(std::string ss_output) const {
    System system = real_system();
    system.roots = roots();
    // Each program counts as installed, under its bare name, and each command line gets
    // `ss_output` whatever it asks for.
    system.find_program = [](const std::string& name) { return std::optional(name); };
    system.run_command = [ss_output](const std::vector<std::string>&, const CommandLimit&) {
        return CommandResult{ss_output};
    };
    system.machine_addresses = [] { return std::vector<IpAddress>{}; };
    // A router of the tree has no console: nothing answers for it.
    system.http_get = [](const HttpRequest&) {
        HttpReply reply;
        reply.failure = "Couldn't connect to server";
        return reply;
    };
    system.find_account = [accounts =
                               accounts_](const std::string& name) -> std::optional<Account> {
        const auto it = accounts.find(name);
        if (it == accounts.end()) {
            return std::nullopt;
        }
        return Account{name, it->second, it->second, "/nonexistent"};
    };
    system.find_account_by_uid = [accounts = accounts_](uid_t uid) -> std::optional<Account> {
        // Accounts are tried in order of name, so of two that share a uid the alphabetically first
        // is found.
        for (const auto& [name, account_uid] : accounts) {
            if (account_uid == uid) {
                return Account{name, uid, uid, "/nonexistent"};
            }
        }
        return std::nullopt;
    };
    return system;
}

// The prefix is cut off with its slash because joining an absolute path would discard the root:
// "/etc/i2pd/i2pd.conf" loses 5 characters and becomes "i2pd/i2pd.conf" below the tree's etc.
fs::path RouterTree::_where(const std::string& path) const {
    if (path.starts_with("~/")) {
        return home_ / path.substr(2);
    }
    const SystemRoots tree = roots();
    for (const auto& [prefix, root] : {std::pair<std::string, fs::path>{"/proc/", tree.proc},
                                       {"/etc/", tree.etc},
                                       {"/var/lib/", tree.var_lib}}) {
        if (path.starts_with(prefix)) {
            return root / path.substr(prefix.size());
        }
    }
    throw std::invalid_argument("no place in the tree for " + path);
}

void RouterTree::add_file(const std::string& path, const std::string& text) {
    const fs::path where = _where(path);
    fs::create_directories(where.parent_path());
    write_text(where, text);
}

void RouterTree::add_link(const std::string& path, const std::string& target) {
    const fs::path where = _where(path);
    fs::create_directories(where.parent_path());
    // The target is not mapped into the tree: "/etc/i2pd/i2pd.conf" is stored as it is and names
    // the machine's path. An existing entry at `where` makes this throw.
    fs::create_symlink(target, where);
}

void RouterTree::add_process(pid_t pid, const std::string& name, const std::string& command_line,
                             uid_t uid) {
    const std::string dir = "/proc/" + std::to_string(pid);
    add_file(dir + "/comm", name + "\n");
    add_file(dir + "/cmdline", command_line);
    // The owner of the directory itself stands for the owner of the process. Giving it to another
    // user takes root; with uid 0 the step is skipped and the directory keeps the test user as
    // owner.
    if (uid != 0 && ::chown(_where(dir).c_str(), uid, uid) != 0) {
        throw std::system_error(errno, std::generic_category(), "chown " + dir);
    }
}

void RouterTree::set_network_namespace(const std::string& pid, const std::string& name) {
    // The link names no file; its text alone carries the namespace, to be read as a link and not
    // opened.
    add_link("/proc/" + pid + "/ns/net", name);
}

void RouterTree::add_router_socket_tables() {
    for (const char* table : {"tcp", "tcp6", "udp", "udp6"}) {
        add_file(std::string("/proc/net/") + table,
                 read_router_fixture(std::string("proc_net_") + table + ".txt"));
    }
}

void RouterTree::install_fixture_i2pd() {
    add_account("i2pd", 102);
    add_file("/etc/i2pd/i2pd.conf", read_router_fixture("i2pd.conf"));
    add_link("/var/lib/i2pd/i2pd.conf", "/etc/i2pd/i2pd.conf");
}

void RouterTree::run_fixture_i2pd() {
    // Includes the installation, so call one or the other: a second add_link at the same path
    // would throw. Uid 102 is both the account's and the process's, which lets the owner be looked
    // up by uid.
    install_fixture_i2pd();
    add_process(27266, "i2pd", read_router_fixture("i2pd.cmdline"), 102);
    add_router_socket_tables();
}

void RouterTree::link_real_socket_tables() {
    // Here /proc/net itself becomes the link, so this must not be combined with
    // add_router_socket_tables, which makes it a directory.
    add_link("/proc/net", "/proc/self/net");
}

void RouterTree::add_account(const std::string& name, uid_t uid) {
    // Adding a name again replaces its uid.
    accounts_[name] = uid;
}

}  // namespace ondrel::testing

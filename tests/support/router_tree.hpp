#pragma once
// A machine for the router tests, in a temporary directory tree: its /proc
// (process directories and socket tables), /etc, /var/lib and home directory,
// and the accounts the System it gives knows. Nothing of the machine the
// tests run on (an installed router, its account, its files) is seen.

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>

#include "os/system.hpp"
#include "support/temp_dir.hpp"

namespace ondrel::testing {

class RouterTree {
  public:
    RouterTree();

    SystemRoots roots() const;
    // A System with the tree's roots and accounts, no address but loopback,
    // and an `ss` that prints `ss_output`.
    System system(std::string ss_output = "") const;

    // A file at the system path ("/etc/i2pd/i2pd.conf", or below the home
    // directory as "~/.i2pd/i2pd.conf"), with its directories.
    void add_file(const std::string& path, const std::string& text);
    // A symbolic link at the system path to `target`, as written.
    void add_link(const std::string& path, const std::string& target);
    // A process directory: its name (comm), its command line (arguments
    // separated by NUL bytes) and its owner.
    void add_process(pid_t pid, const std::string& name, const std::string& command_line,
                     uid_t uid = 0);
    // The network namespace of a process ("self" for the program that
    // searches), as the kernel's link names one: "net:[4026531840]".
    void set_network_namespace(const std::string& pid, const std::string& name);
    // The socket tables of the real i2pd in the fixtures.
    void add_router_socket_tables();
    // Debian's i2pd as the fixtures show it installed: its account (uid
    // 102), its configuration in /etc, linked from its data directory.
    void install_fixture_i2pd();
    // The same, running as in the fixtures: its process and its sockets.
    void run_fixture_i2pd();
    // /proc/net is the running kernel's own.
    void link_real_socket_tables();
    void add_account(const std::string& name, uid_t uid);

    const std::filesystem::path& home() const { return home_; }

  private:
    std::filesystem::path _where(const std::string& path) const;

    TempDir dir_{"ondrel-router"};
    std::filesystem::path home_;
    std::map<std::string, uid_t> accounts_;
};

}  // namespace ondrel::testing

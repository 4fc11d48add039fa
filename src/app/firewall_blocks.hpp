#pragma once
// "Firewall blocks": while the option is on, the nftables table inet ondrel
// holds the blocklist's addresses, so that nothing reaches a blocked peer or
// comes from it, and the TCP sockets a blocked peer still has are closed by
// the kernel. The work is done by ondrel-firewall, which runs as root (started
// through pkexec, so that the window never does) and is kept open while the
// option is on: one password prompt per session.
//
// Every call returns at once; the commands go to the helper on a thread of
// their own, in the order they were given, since a password prompt can take
// as long as the user likes. What came of them is taken as events.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "os/line_process.hpp"
#include "os/system.hpp"

namespace ondrel {

struct FirewallEvent {
    enum class Kind {
        enforced,      // the address is in the table now
        not_enforced,  // it is blocked, but the table will not hold it
        closed,        // the kernel closed sockets of the peer
        cannot_close,  // the kernel cannot close sockets: told once
        turned_off,    // the option could not stay on; the window unticks it
    };
    Kind kind = Kind::enforced;
    std::string ip;  // "" for cannot_close and turned_off
    // "198.51.100.7 is blocked at the firewall", or why not.
    std::string text;
};

// The program that runs ondrel-firewall: directly when we are root, else
// through pkexec, for the helper at `helper` (an absolute path).
std::vector<std::string> firewall_helper_command(const std::string& helper);
// Where ondrel-firewall is: next to the running program when it is there (a
// build tree), else where it is installed beside it (libexec/ondrel/).
std::string firewall_helper_path();

class FirewallBlocks {
  public:
    // `helper_command`: how ondrel-firewall is started.
    FirewallBlocks(std::vector<std::string> helper_command, System system);
    // Ends the helper, even one that waits for a password; the table stays
    // as it is, so blocks hold while Ondrel is not running, and the next
    // start-up makes it exact again. Commands still waiting are dropped.
    ~FirewallBlocks();
    FirewallBlocks(const FirewallBlocks&) = delete;
    FirewallBlocks& operator=(const FirewallBlocks&) = delete;

    // Called on the helper's thread when events wait to be taken, with the
    // state's lock held: it may only post, never call back in.
    void set_wake(std::function<void()> wake);

    // Starts the helper, if it is not running, and makes the table hold
    // exactly `blocklist`.
    void turn_on(std::vector<std::string> blocklist);
    // Deletes the table and ends the helper.
    void turn_off();
    // The blocklist changed: the address goes into the table, or out of it.
    // A blocked peer's sockets are closed at once.
    void block(const std::string& ip);
    void unblock(const std::string& ip);
    // Closes the sockets of these blocked peers (a scan still lists them).
    void cut(std::vector<std::string> ips);

    // Whether the option is on (from turn_on until turn_off or a failure).
    bool on() const;
    // Since when the address has been in the table; nothing when it is not.
    std::optional<std::chrono::sys_seconds> enforced_since(std::string_view ip) const;
    std::vector<FirewallEvent> take_events();
    // Waits until every command given so far is done.
    void wait_idle();

  private:
    struct Job {
        enum class Kind { on, off, add, remove, cut } kind;
        std::vector<std::string> ips;
        // For off: start the helper when it is not running, since what
        // would have started it was dropped.
        bool start_helper = false;
    };

    void _give(Job job);
    void _run(std::stop_token stop);
    void _do(const Job& job);
    void _sync(const std::vector<std::string>& blocklist);
    void _add(const std::string& ip);
    void _remove(const std::string& ip);
    void _cut(const std::vector<std::string>& ips);
    void _clear(bool start_helper);
    void _start_helper();
    // Ends the helper: its input closed, then waited for.
    void _drop_helper();
    // The helper's answer; nothing when it has gone, after which the option
    // is off.
    std::optional<std::string> _ask(const std::string& line);
    void _fail(const std::string& why);
    // Why the address may not go into the table, or nothing.
    std::optional<std::string> _refusal(const std::string& ip);
    void _tell(FirewallEvent event);
    std::chrono::sys_seconds _now() const;

    const std::vector<std::string> helper_command_;
    const System system_;
    // Only the helper's thread touches these.
    std::unique_ptr<LineProcess> helper_;
    std::vector<IpAddress> machine_;
    bool cannot_close_ = false;
    boost::unordered_flat_set<std::string> told_not_enforced_;

    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<Job> jobs_;
    bool busy_ = false;
    // The running helper's pid, 0 when none; cleared before it is reaped.
    pid_t helper_pid_ = 0;
    bool on_ = false;
    boost::unordered_flat_map<std::string, std::chrono::sys_seconds> enforced_;
    std::vector<FirewallEvent> events_;
    std::function<void()> wake_;
    std::jthread thread_;  // last: it stops and joins before the rest goes
};

}  // namespace ondrel

/*
 * Keeps the firewall table in step with the blocklist through a helper process that answers each
 * command with a line. Public calls queue jobs under mutex_; the thread in _run takes them one at
 * a time, and _do hands each to the method that words the command and sends it through _ask.
 * enforced_ mirrors the addresses the helper accepted, and results leave as events through _tell.
 * A helper that goes away, or a refused sync or removal, ends in _fail, which turns the option
 * off. mutex_ is not held while the helper is asked, so queueing a job does not wait for a
 * password prompt.
 */
#include "app/firewall_blocks.hpp"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <csignal>
#include <exception>
#include <filesystem>
#include <system_error>

#include "os/firewall_request.hpp"
#include "store/signal_rules.hpp"

namespace ondrel {

namespace {

// pkexec's own ways to fail: 126 when the user dismissed the dialog, 127 when
// no authorisation could be had (a refused password, no polkit agent to ask,
// no polkit action installed).
std::string why_helper_ended(LineProcess& helper) {
    const std::string ended = helper.how_it_ended();
    if (ended == "exited with status 126") {
        return "the administrator password was not given";
    }
    if (ended == "exited with status 127") {
        return "no authorisation to change the firewall (a refused password, or no polkit "
               "agent to ask for one)";
    }
    // Any other ending is passed on in its own words, such as "ondrel-firewall exited with status
    // 1".
    return "ondrel-firewall " + ended;
}

// Only a count of 1 takes the singular: "1 connection", but "0 connections".
std::string plural(std::int64_t count, std::string_view one, std::string_view many) {
    return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

}  // namespace

std::vector<std::string> firewall_helper_command(const std::string& helper) {
    if (::geteuid() == 0) {
        return {helper};
    }
    return {"pkexec", helper};
}

std::string firewall_helper_path() {
    std::error_code error;
    // The link names the running executable whatever the working directory is; if it cannot be
    // read, the fixed path has to do.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return "/usr/libexec/ondrel/ondrel-firewall";
    }
    const std::filesystem::path beside = self.parent_path() / "ondrel-firewall";
    if (::access(beside.c_str(), X_OK) == 0) {
        return beside.string();
    }
    // lexically_normal folds any ".." as text, without looking at the disk, so the path comes out
    // plain even when no such file exists.
    return (self.parent_path() / ONDREL_FIREWALL_FROM_BIN).lexically_normal().string();
}

// The thread starts here, the helper does not: no password is asked for until a job that needs the
// helper is taken from the queue.
FirewallBlocks::FirewallBlocks(std::vector<std::string> helper_command, System system)
    : helper_command_(std::move(helper_command)),
      system_(std::move(system)),
      thread_([this](std::stop_token stop) { _run(stop); }) {}

FirewallBlocks::~FirewallBlocks() {
    // The stop is requested before the pid is looked at. A helper being started meanwhile is then
    // caught on one side or the other: here, if its pid is already set, or in _start_helper, which
    // checks for the stop under the same lock.
    thread_.request_stop();
    {
        // A helper that keeps the thread waiting (pkexec asking for the
        // password) must not keep Ondrel from closing. Its pid is not reaped
        // while it is set, so it names no other process.
        std::lock_guard lock(mutex_);
        if (helper_pid_ > 0) {
            ::kill(helper_pid_, SIGTERM);
        }
    }
    // Joined without the lock, which the thread still needs to finish its job and leave its loop.
    thread_.join();
}

void FirewallBlocks::set_wake(std::function<void()> wake) {
    std::lock_guard lock(mutex_);
    wake_ = std::move(wake);
}

void FirewallBlocks::turn_on(std::vector<std::string> blocklist) {
    {
        std::lock_guard lock(mutex_);
        // Set before the job is queued, so that a block() or cut() right after this call is not
        // turned away by _give.
        on_ = true;
    }
    _give({Job::Kind::on, std::move(blocklist)});
}

void FirewallBlocks::turn_off() {
    std::lock_guard lock(mutex_);
    on_ = false;
    // What was waiting for the table has no table to go to. A turn on still
    // waiting has not started the helper yet, but the table an earlier run
    // left must go all the same.
    const bool start_helper = std::any_of(jobs_.begin(), jobs_.end(), [](const Job& job) {
        // The flag of an off still waiting is carried over too: on, off, off in quick succession
        // leaves a single off that starts the helper.
        return job.kind == Job::Kind::on || job.start_helper;
    });
    // A job the thread has already taken is not touched by this; it runs to its end and the off
    // follows it.
    jobs_.clear();
    jobs_.push_back({Job::Kind::off, {}, start_helper});
    changed_.notify_all();
}

void FirewallBlocks::block(const std::string& ip) {
    // The order matters: _cut passes over an address that is not in enforced_, so the add must
    // have succeeded before sockets are closed.
    _give({Job::Kind::add, {ip}});
    _give({Job::Kind::cut, {ip}});
}

void FirewallBlocks::unblock(const std::string& ip) {
    _give({Job::Kind::remove, {ip}});
}

void FirewallBlocks::cut(std::vector<std::string> ips) {
    if (!ips.empty()) {
        _give({Job::Kind::cut, std::move(ips)});
    }
}

bool FirewallBlocks::on() const {
    std::lock_guard lock(mutex_);
    return on_;
}

std::optional<std::chrono::sys_seconds> FirewallBlocks::enforced_since(std::string_view ip) const {
    std::lock_guard lock(mutex_);
    const auto found = enforced_.find(std::string(ip));
    if (found == enforced_.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::vector<FirewallEvent> FirewallBlocks::take_events() {
    std::lock_guard lock(mutex_);
    // The list is swapped for an empty one under the lock, so each event is handed out once.
    return std::exchange(events_, {});
}

void FirewallBlocks::wait_idle() {
    std::unique_lock lock(mutex_);
    // An empty queue is not enough: the last job leaves it before it is done, and busy_ covers
    // that time.
    changed_.wait(lock, [&] { return jobs_.empty() && !busy_; });
}

void FirewallBlocks::_give(Job job) {
    std::lock_guard lock(mutex_);
    // Only turning on or off means anything while the option is off.
    if (!on_ && job.kind != Job::Kind::on && job.kind != Job::Kind::off) {
        return;
    }
    // Tested and queued in one hold of the lock: once turn_off has cleared on_, no address job can
    // line up behind its off.
    jobs_.push_back(std::move(job));
    changed_.notify_all();
}

void FirewallBlocks::_run(std::stop_token stop) {
    while (true) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            // Reported on each turn, before waiting, so that wait_idle learns that the last job is
            // done. Taking the next job and setting busy_ again share one hold below, so no waiter
            // sees the queue empty in between.
            busy_ = false;
            changed_.notify_all();
            // At the end what is still waiting is dropped: the next start-up
            // makes the table equal to the blocklist.
            if (!changed_.wait(lock, stop, [&] { return !jobs_.empty(); }) ||
                stop.stop_requested()) {
                break;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
            busy_ = true;
        }
        // Nothing may end the program from this thread: what fails here
        // turns the option off and says why.
        try {
            _do(job);
        } catch (const std::exception& error) {
            _fail(error.what());
        }
    }
    // Closing its input ends the helper.
    _drop_helper();
}

void FirewallBlocks::_start_helper() {
    helper_ = std::make_unique<LineProcess>(helper_command_);
    std::lock_guard lock(mutex_);
    // 0 stands for a start that failed. It must not reach kill, which takes pid 0 for the caller's
    // whole process group, hence the tests for a pid above 0.
    helper_pid_ = helper_->started() ? helper_->pid() : 0;
    // Started while the destructor looked for a helper to end: it ends now.
    if (helper_pid_ > 0 && thread_.get_stop_token().stop_requested()) {
        ::kill(helper_pid_, SIGTERM);
    }
}

void FirewallBlocks::_drop_helper() {
    {
        std::lock_guard lock(mutex_);
        helper_pid_ = 0;
    }
    // Done after the lock is let go: this waits for the helper to end, and on() or block() must
    // not wait with it.
    helper_.reset();
}

void FirewallBlocks::_do(const Job& job) {
    switch (job.kind) {
        case Job::Kind::on:
            _sync(job.ips);
            return;
        case Job::Kind::off:
            _clear(job.start_helper);
            return;
        case Job::Kind::add:
            _add(job.ips.front());
            return;
        case Job::Kind::remove:
            _remove(job.ips.front());
            return;
        case Job::Kind::cut:
            _cut(job.ips);
            return;
    }
}

std::chrono::sys_seconds FirewallBlocks::_now() const {
    return std::chrono::floor<std::chrono::seconds>(system_.utc_now());
}

// Callers must have released mutex_ first, as it is not recursive.
void FirewallBlocks::_tell(FirewallEvent event) {
    // Woken under the lock, so that once set_wake(nullptr) has returned no
    // call to the old wake is under way.
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
    if (wake_) {
        wake_();
    }
}

// Judges by machine_, so _sync and _add read the machine's addresses anew before they call this.
std::optional<std::string> FirewallBlocks::_refusal(const std::string& ip) {
    if (std::optional<std::string> why = address_not_to_signal(ip, machine_)) {
        return why;
    }
    if (!parse_firewall_address(ip)) {
        return std::string("it is not a single IP address");
    }
    return std::nullopt;
}

std::optional<std::string> FirewallBlocks::_ask(const std::string& line) {
    if (!helper_) {
        return std::nullopt;
    }
    std::optional<std::string> answer = helper_->ask(line);
    if (!answer) {
        // Telling how it ended reaps it: its pid must be gone first, or the
        // destructor could signal whatever process takes that pid next.
        {
            std::lock_guard lock(mutex_);
            helper_pid_ = 0;
        }
        // The reason is read from helper_ before _fail destroys it.
        _fail(why_helper_ended(*helper_));
    }
    return answer;
}

// Gives up the helper, the waiting jobs and the mirror, but sends no command, so the table itself
// stays as it is. With enforced_ empty, a later turn on gives its addresses new times.
void FirewallBlocks::_fail(const std::string& why) {
    _drop_helper();
    {
        std::lock_guard lock(mutex_);
        on_ = false;
        jobs_.clear();
        enforced_.clear();
    }
    _tell({FirewallEvent::Kind::turned_off, "", "Firewall blocks turned off: " + why});
}

void FirewallBlocks::_sync(const std::vector<std::string>& blocklist) {
    machine_ = system_.machine_addresses();
    std::vector<std::string> allowed;
    allowed.reserve(blocklist.size());
    for (const std::string& ip : blocklist) {
        if (std::optional<std::string> why = _refusal(ip)) {
            // insert reports true only for an address not yet in the set, so repeated syncs tell a
            // refusal once, until _remove or _clear forgets it.
            if (told_not_enforced_.insert(ip).second) {
                _tell({FirewallEvent::Kind::not_enforced, ip,
                       ip + " is not blocked at the firewall: " + *why});
            }
        } else if (allowed.size() < FIREWALL_SYNC_MAX) {
            allowed.push_back(ip);
        }
    }
    if (!helper_) {
        _start_helper();
        if (!helper_->started()) {
            _fail("ondrel-firewall could not be started: " +
                  std::system_category().message(helper_->start_error()));
            return;
        }
    }
    // An empty list is sent as well, since the table must then be emptied of what an earlier run
    // left.
    const std::optional<std::string> answer =
        _ask(firewall_command_line(FirewallVerb::sync, allowed));
    if (!answer) {
        return;
    }
    if (*answer != "ok") {
        _fail(*answer);
        return;
    }
    const std::chrono::sys_seconds now = _now();
    {
        std::lock_guard lock(mutex_);
        // Built anew so that addresses no longer listed drop out, while those that stay keep their
        // time. With A held since 10:00 and B since 11:00, a sync of A and C at 12:00 leaves A at
        // 10:00 and C at 12:00.
        boost::unordered_flat_map<std::string, std::chrono::sys_seconds> enforced;
        enforced.reserve(allowed.size());
        for (const std::string& ip : allowed) {
            const auto before = enforced_.find(ip);
            enforced.emplace(ip, before == enforced_.end() ? now : before->second);
        }
        enforced_ = std::move(enforced);
    }
    _tell({FirewallEvent::Kind::enforced, "",
           "Firewall blocks on: " +
               plural(static_cast<std::int64_t>(allowed.size()), "blocked address",
                      "blocked addresses") +
               " in the table inet ondrel"});
}

void FirewallBlocks::_add(const std::string& ip) {
    machine_ = system_.machine_addresses();
    if (std::optional<std::string> why = _refusal(ip)) {
        _tell({FirewallEvent::Kind::not_enforced, ip,
               ip + " is not blocked at the firewall: " + *why});
        return;
    }
    const std::optional<std::string> answer = _ask(firewall_command_line(FirewallVerb::add, {ip}));
    if (!answer) {
        return;
    }
    if (*answer != "ok") {
        // A refused add concerns this address alone, so the option stays on, unlike after a
        // refused sync or removal.
        _tell({FirewallEvent::Kind::not_enforced, ip,
               ip + " is not blocked at the firewall: " + *answer});
        return;
    }
    {
        std::lock_guard lock(mutex_);
        // emplace leaves an existing entry alone, so blocking an address twice does not move its
        // time.
        enforced_.emplace(ip, _now());
    }
    _tell({FirewallEvent::Kind::enforced, ip, ip + " is blocked at the firewall"});
}

void FirewallBlocks::_remove(const std::string& ip) {
    // Forgotten even when the table does not hold the address, so that a sync after a new block
    // can tell the refusal again.
    told_not_enforced_.erase(ip);
    {
        std::lock_guard lock(mutex_);
        if (!enforced_.contains(ip)) {
            return;
        }
    }
    const std::optional<std::string> answer =
        _ask(firewall_command_line(FirewallVerb::remove, {ip}));
    if (!answer) {
        return;
    }
    if (*answer != "ok") {
        // The table may still hold it: resynchronise on the next turn on.
        _fail("could not remove " + ip + ": " + *answer);
        return;
    }
    std::lock_guard lock(mutex_);
    // Erased only after the helper's "ok": until then enforced_since goes on reporting the
    // address.
    enforced_.erase(ip);
}

void FirewallBlocks::_cut(const std::vector<std::string>& ips) {
    for (const std::string& ip : ips) {
        // Tested for each address, since an "unsupported" answer to one makes asking about the
        // rest pointless.
        if (cannot_close_) {
            return;
        }
        {
            std::lock_guard lock(mutex_);
            if (!enforced_.contains(ip)) {
                continue;
            }
        }
        const std::optional<std::string> answer =
            _ask(firewall_command_line(FirewallVerb::destroy, {ip}));
        if (!answer) {
            return;
        }
        if (answer->starts_with("ok ")) {
            std::int64_t count = 0;
            // For "ok 3" the digits start at offset 3. If none can be read, count stays 0 and no
            // event is sent.
            std::from_chars(answer->data() + 3, answer->data() + answer->size(), count);
            if (count > 0) {
                _tell({FirewallEvent::Kind::closed, ip,
                       "Closed " + plural(count, "connection", "connections") + " of " + ip});
            }
        } else if (answer->starts_with("unsupported ")) {
            // Nothing resets this flag, so later cuts return at once and the event is sent once.
            // Below, substr(12) skips "unsupported " and leaves the reason.
            cannot_close_ = true;
            _tell({FirewallEvent::Kind::cannot_close, "",
                   "Connections of blocked peers cannot be closed: " + answer->substr(12)});
        } else {
            _tell({FirewallEvent::Kind::not_enforced, ip,
                   "Connections of " + ip + " could not be closed: " + *answer});
        }
    }
}

void FirewallBlocks::_clear(bool start_helper) {
    {
        std::lock_guard lock(mutex_);
        enforced_.clear();
    }
    told_not_enforced_.clear();
    if (!helper_) {
        // After _fail, for instance, a turn off finds no helper and an empty queue, and returns
        // here without another password prompt.
        if (!start_helper) {
            return;
        }
        _start_helper();
        if (!helper_->started()) {
            _fail("ondrel-firewall could not be started: " +
                  std::system_category().message(helper_->start_error()));
            return;
        }
    }
    // Without an answer _ask has already gone through _fail, and the _drop_helper below finds
    // nothing left to end.
    if (const std::optional<std::string> answer =
            _ask(firewall_command_line(FirewallVerb::clear, {}))) {
        if (*answer != "ok") {
            _tell({FirewallEvent::Kind::turned_off, "",
                   "The table inet ondrel could not be deleted: " + *answer});
        }
    }
    _drop_helper();
}

}  // namespace ondrel

/*
 * Pins a process with a pidfd and signals it through raw system calls, falling back to kill() when
 * there is no pidfd.
 */
#include "os/process_signal.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace ondrel {

PinnedProcess pin_process(pid_t pid) {
    PinnedProcess process;
    process.pid = pid;
    process.pidfd.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (process.pidfd.get() < 0 && errno != ENOSYS) {
        process.error = errno;
    }
    return process;
}

// Callers should check process.error first: after a failure such as ESRCH the pidfd is also -1,
// and the signal would go by number.
int send_signal(const PinnedProcess& process, int signal) {
    const long sent = process.pidfd.get() >= 0 ? ::syscall(SYS_pidfd_send_signal,
                                                           process.pidfd.get(), signal, nullptr, 0)
                                               : ::kill(process.pid, signal);
    return sent == 0 ? 0 : errno;
}

}  // namespace ondrel

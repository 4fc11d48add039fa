#pragma once
// Signalling a process through a pidfd: once opened, the pidfd names that one
// process, so a signal sent through it cannot reach a newer process that took
// the number over in between.

#include <sys/types.h>

#include "core/file_descriptor.hpp"

namespace ondrel {

struct PinnedProcess {
    pid_t pid = 0;
    // -1 when the kernel has no pidfds (ENOSYS): signals then go by number.
    FileDescriptor pidfd{-1};
    // The errno of a pidfd that could not be opened for another reason
    // (ESRCH: the process is gone); 0 otherwise.
    int error = 0;
};

PinnedProcess pin_process(pid_t pid);

// Sends `signal` through the process's pidfd (by number without one); 0 or
// the errno.
int send_signal(const PinnedProcess& process, int signal);

}  // namespace ondrel

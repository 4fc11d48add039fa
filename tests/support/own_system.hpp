#pragma once
// The operating system as the tests use it: commands, signals, addresses and
// the clock of the real machine, but its /proc, /etc, /var/lib and home
// directory in a tree of the test process's own, empty, and no user accounts.
// Whatever router the machine runs, and whatever its files say, is not seen.

#include "os/system.hpp"

namespace ondrel::testing {

// The tree lives as long as the test process.
System own_system();

}  // namespace ondrel::testing

#pragma once
// What ondrel-firewall does with the lines it reads: each one checked, carried
// out on the table `inet ondrel` or the kernel's sockets, and answered with
// one line.

#include <string>
#include <string_view>

#include "firewall/block_table.hpp"

namespace ondrel {

class FirewallService {
  public:
    // The answer to one line (without its line end), with no line end.
    std::string answer(std::string_view line);

  private:
    BlockTable table_;
};

// Reads lines from `input` until it ends, answering each on `output`. A line
// longer than FIREWALL_LINE_MAX is refused unread. Returns the exit status.
int serve_firewall(int input, int output);

}  // namespace ondrel

// Any bytes as a page of the router's console. Every session read must be one
// that the records can carry: a real address, a port, a hash of the console's
// alphabet; whatever the status line shows must be valid UTF-8.

#include "fuzz_support.hpp"
#include "os/ip_address.hpp"
#include "scan/router_console.hpp"

namespace {

using namespace ondrel;
using fuzz::check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view page(reinterpret_cast<const char*>(data), size);
    if (const auto sessions = read_transports_page(page)) {
        for (const ConsoleSession& session : *sessions) {
            check(session.transport == "NTCP2" || session.transport == "SSU2", "transport",
                  session.transport);
            check(ip_address_from_text(session.address).has_value(), "address", session.address);
            check(session.port > 0 && session.port < 65536, "port");
            check(!session.peer_hash.empty() && session.peer_hash.size() <= 44, "hash",
                  session.peer_hash);
            check(fuzz::is_valid_utf8(session.peer_hash), "hash is text", session.peer_hash);
        }
    }
    if (const auto status = read_main_page(page)) {
        check(fuzz::is_valid_utf8(console_status_text(*status)), "status text is UTF-8");
    }
    return 0;
}

// Any bytes as a line of the firewall helper's language, which it reads as
// root. A line is refused or gives a command whose addresses are exactly
// what the line spelled: each address's kernel spelling reads back as the
// same address, and the command rebuilt from those spellings reads back as
// the same command. An accepted line holds nothing but the verb, single
// blanks and address characters.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fuzz_support.hpp"
#include "os/firewall_request.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ondrel;
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const auto parsed = parse_firewall_command(line);
    const auto* command = std::get_if<FirewallCommand>(&parsed);
    if (command == nullptr) {
        return 0;
    }
    for (char c : line) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'F') ||
                             (c >= '0' && c <= '9') || c == '.' || c == ':' || c == ' ';
        fuzz::check(allowed, "accepted line holds a character outside the language", line);
    }
    std::vector<std::string> texts;
    for (const FirewallAddress& address : command->addresses) {
        texts.push_back(firewall_address_text(address));
        const auto again = parse_firewall_address(texts.back());
        fuzz::check(again && *again == address, "address spelling does not read back", line);
    }
    std::string rebuilt = firewall_command_line(command->verb, texts);
    rebuilt.pop_back();  // the line end
    const auto reread = parse_firewall_command(rebuilt);
    const auto* same = std::get_if<FirewallCommand>(&reread);
    fuzz::check(
        same != nullptr && same->verb == command->verb && same->addresses == command->addresses,
        "rebuilt command does not read back", line);
    return 0;
}

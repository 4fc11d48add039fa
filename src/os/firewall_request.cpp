/*
 * Translates between text lines and firewall commands. Reading splits a line at blanks, looks its
 * verb up in a table, checks how many addresses that verb allows and parses each one; the first
 * failure ends the reading with a short reason in place of a command. Writing takes its verb names
 * from the same table, so both directions agree on them. No state is kept between calls.
 */
#include "os/firewall_request.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <array>
#include <cstring>

namespace ondrel {

namespace {

struct VerbName {
    std::string_view name;
    FirewallVerb verb;
};

constexpr std::array<VerbName, 5> VERBS = {{{"sync", FirewallVerb::sync},
                                            {"add", FirewallVerb::add},
                                            {"remove", FirewallVerb::remove},
                                            {"destroy", FirewallVerb::destroy},
                                            {"clear", FirewallVerb::clear}}};

// Has no '%', '/' or NUL, so a scope, a prefix or an embedded end of string is refused before
// inet_pton sees the text.
bool is_address_character(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '.' ||
           c == ':';
}

}  // namespace

std::optional<FirewallAddress> parse_firewall_address(std::string_view text) {
    // The longest IPv6 text (INET6_ADDRSTRLEN - 1) bounds every address.
    if (text.empty() || text.size() >= INET6_ADDRSTRLEN) {
        return std::nullopt;
    }
    for (char c : text) {
        if (!is_address_character(c)) {
            return std::nullopt;
        }
    }
    // inet_pton needs a terminated string, and the view may be a slice of a longer line.
    const std::string copy(text);
    FirewallAddress address;
    unsigned char ipv4[4];
    if (::inet_pton(AF_INET, copy.c_str(), ipv4) == 1) {
        address.bytes = mapped_ipv4(ipv4);
        return address;
    }
    if (::inet_pton(AF_INET6, copy.c_str(), address.bytes.data()) != 1) {
        return std::nullopt;
    }
    static const unsigned char mapped_prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    address.ipv4 = std::memcmp(address.bytes.data(), mapped_prefix, sizeof mapped_prefix) == 0;
    return address;
}

std::string firewall_address_text(const FirewallAddress& address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ipv4) {
        ::inet_ntop(AF_INET, address.bytes.data() + 12, text, sizeof text);
    } else {
        ::inet_ntop(AF_INET6, address.bytes.data(), text, sizeof text);
    }
    return text;
}

std::variant<FirewallCommand, std::string> parse_firewall_command(std::string_view line) {
    if (line.size() > FIREWALL_LINE_MAX) {
        return std::string("line too long");
    }
    std::vector<std::string_view> words;
    std::size_t start = 0;
    while (true) {
        const std::size_t blank = line.find(' ', start);
        // Two blanks in a row, or one at the end, give an empty word that counts as an address:
        // "clear " is refused for having one, "sync " because the empty word does not parse.
        words.push_back(
            line.substr(start, blank == std::string_view::npos ? blank : blank - start));
        if (blank == std::string_view::npos) {
            break;
        }
        start = blank + 1;
        // Checked while splitting, so that a line of little but blanks cannot grow the vector far
        // past the bound. The last word leaves the loop before this test, hence the same test
        // after it.
        if (words.size() > FIREWALL_SYNC_MAX + 1) {
            return std::string("too many addresses");
        }
    }
    if (words.size() > FIREWALL_SYNC_MAX + 1) {
        return std::string("too many addresses");
    }
    FirewallCommand command;
    bool known = false;
    for (const VerbName& verb : VERBS) {
        if (words.front() == verb.name) {
            command.verb = verb.verb;
            known = true;
        }
    }
    if (!known) {
        return std::string("unknown command");
    }
    const std::size_t count = words.size() - 1;
    switch (command.verb) {
        case FirewallVerb::clear:
            if (count != 0) {
                return std::string("clear takes no address");
            }
            return command;
        case FirewallVerb::sync:
            break;  // a bare "sync" empties the sets
        default:
            // Add, remove and destroy come here.
            if (count != 1) {
                return std::string("one address expected");
            }
    }
    command.addresses.reserve(count);
    for (std::size_t i = 1; i < words.size(); ++i) {
        std::optional<FirewallAddress> address = parse_firewall_address(words[i]);
        // One bad address refuses the whole line, so a sync is never carried out in part.
        // Duplicates are kept as they come.
        if (!address) {
            return std::string("not an address");
        }
        command.addresses.push_back(*address);
    }
    return command;
}

std::string firewall_command_line(FirewallVerb verb, const std::vector<std::string>& addresses) {
    std::string line;
    for (const VerbName& name : VERBS) {
        if (name.verb == verb) {
            line = name.name;
        }
    }
    for (const std::string& address : addresses) {
        line += ' ';
        line += address;
    }
    line += '\n';
    return line;
}

}  // namespace ondrel

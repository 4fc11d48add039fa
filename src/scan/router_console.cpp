/*
 * Turns the HTML of i2pd's web console into peer sessions and router status, and formats that
 * status as one line of text. Both page readers follow the same path: the page is parsed into a
 * libxml2 tree, it must carry the console's menu, and then one walk over its elements picks out
 * the rows or labels wanted. Text that does not fit gives nothing rather than a partial guess, so
 * a caller can tell an unreadable page from one that lists no sessions. Results are copied out
 * before the tree is freed, and apart from libxml2's one-time setup no state is kept between
 * calls.
 */
#include "scan/router_console.hpp"

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <climits>
#include <memory>
#include <mutex>

#include "core/records.hpp"
#include "core/text.hpp"
#include "os/ip_address.hpp"

namespace ondrel {

namespace {

// The console writes "&#8658;" (⇒) before the hash of a session this router
// opened and after the address of one the peer opened.
constexpr std::string_view ARROW = "\xE2\x87\x92";

// Ties the tree to the scope of the page reader that parsed it. Every xmlNode pointer used below
// points into that tree, so none may outlive the Document.
struct DocDeleter {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using Document = std::unique_ptr<xmlDoc, DocDeleter>;

// Gives a null Document for a page that is too large, cut short or not parsable; callers check for
// null before asking for the root.
Document parse_html(std::string_view html) {
    // The INT_MAX check keeps the cast below from changing the length, whatever the page limit is
    // set to.
    if (html.size() > MAX_CONSOLE_PAGE_BYTES || html.size() > static_cast<std::size_t>(INT_MAX)) {
        return nullptr;
    }
    // The parser closes what a page cut short left open, and would read the
    // sessions up to the cut as all there are: i2pd ends every page itself.
    if (!trim_end(html).ends_with("</html>")) {
        return nullptr;
    }
    // libxml2 sets up its global state once, before any thread parses.
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
    // i2pd writes UTF-8 and says so; a page in another encoding reads as
    // UTF-8 all the same, with whatever does not decode left out.
    return Document(htmlReadMemory(
        html.data(), static_cast<int>(html.size()), nullptr, "UTF-8",
        HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET));
}

// A null node is simply no match. The comparison is exact, which works with lower-case names
// because libxml2's HTML parser lowers tag names.
bool is_element(const xmlNode* node, std::string_view name) {
    return node != nullptr && node->type == XML_ELEMENT_NODE &&
           std::string_view(reinterpret_cast<const char*>(node->name)) == name;
}

// xmlGetProp hands over an allocated copy, so it is copied again into a string and released with
// xmlFree. A missing attribute and an empty one both read as "".
std::string attribute(const xmlNode* node, const char* name) {
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    if (value == nullptr) {
        return {};
    }
    std::string text(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return text;
}

std::string content(const xmlNode* node) {
    xmlChar* value = xmlNodeGetContent(node);
    if (value == nullptr) {
        return {};
    }
    std::string text(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return text;
}

// Compares whole names between spaces, so "slide" is found in "slide open" but not in "slider".
// Two spaces in a row give an empty piece, which matches none of the names asked for here.
bool has_class(const xmlNode* node, std::string_view wanted) {
    const std::string classes = attribute(node, "class");
    std::string_view rest = classes;
    while (!rest.empty()) {
        const std::size_t end = rest.find(' ');
        if (rest.substr(0, end) == wanted) {
            return true;
        }
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    return false;
}

// Every element of the tree, in document order, depth first.
template <typename Visit>
void for_each_element(xmlNode* node, const Visit& visit) {
    // The walk covers the given node's following siblings too, not just what is below it. To stay
    // inside one element, pass its children, as transport_of_slide does; an element without
    // children ends the loop at once.
    for (; node != nullptr; node = node->next) {
        if (node->type == XML_ELEMENT_NODE) {
            visit(node);
        }
        for_each_element(node->children, visit);
    }
}

// i2pd's menu links every page; another server at the console's port, or an
// error page of a proxy, has no such link.
bool has_console_menu(xmlNode* root) {
    bool found = false;
    for_each_element(root, [&found](xmlNode* node) {
        if (is_element(node, "a") &&
            attribute(node, "href").find("page=transports") != std::string::npos) {
            found = true;
        }
    });
    return found;
}

// The pieces are views into the text given, so that text must outlive them. No piece is ever
// empty, which lets read_session use an empty token as its end mark.
std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> found;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && is_blank(text[at])) {
            ++at;
        }
        std::size_t end = at;
        while (end < text.size() && !is_blank(text[end])) {
            ++end;
        }
        if (end > at) {
            found.push_back(text.substr(at, end - at));
        }
        at = end;
    }
    return found;
}

// Allows 1 to 44 characters of I2P's base64 alphabet, where '-' and '~' stand in for '+' and '/'.
// A shortened hash such as "wWYA" therefore passes.
bool is_hash_text(std::string_view text) {
    if (text.empty() || text.size() > 44) {
        return false;
    }
    for (const char c : text) {
        const bool base64 = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '~' || c == '=';
        if (!base64) {
            return false;
        }
    }
    return true;
}

// "wWYA: 10.77.0.2:58254 ⇒ [3134:2200]" or "⇒ Aqng: [2001:db8::1]:19001
// [80480:92271] [itag:5]": hash, address, direction and bytes sent:received.
std::optional<ConsoleSession> read_session(std::string_view text, std::string_view transport) {
    const std::vector<std::string_view> tokens = words(text);
    std::size_t at = 0;
    // Past the last token this gives an empty view, which fails each check below, so a row that
    // stops early is refused without separate length tests.
    auto next = [&]() -> std::string_view {
        return at < tokens.size() ? tokens[at++] : std::string_view();
    };
    ConsoleSession session;
    session.transport = std::string(transport);

    std::string_view token = next();
    if (token == ARROW) {
        session.outgoing = true;
        token = next();
    }
    if (!token.ends_with(':') || !is_hash_text(token.substr(0, token.size() - 1))) {
        return std::nullopt;
    }
    session.peer_hash = std::string(token.substr(0, token.size() - 1));

    token = next();
    // The last colon separates the port, since an IPv6 address has colons of its own:
    // "[2001:db8::1]:19001" splits into "[2001:db8::1]" and 19001, and the brackets are then
    // dropped.
    const std::size_t colon = token.rfind(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view host = token.substr(0, colon);
    if (host.starts_with('[') && host.ends_with(']')) {
        host = host.substr(1, host.size() - 2);
    }
    const std::optional<std::uint16_t> port =
        read_whole_number<std::uint16_t>(token.substr(colon + 1));
    if (host.empty() || host == "*" || !ip_address_from_text(host) || !port || *port == 0) {
        return std::nullopt;
    }
    session.address = std::string(host);
    session.port = *port;

    token = next();
    // The arrow must appear exactly once: before the hash for an outgoing session, after the
    // address for an incoming one. Both places or neither means the row is not understood.
    if (token == ARROW) {
        if (session.outgoing) {
            return std::nullopt;
        }
        token = next();
    } else if (!session.outgoing) {
        return std::nullopt;
    }

    if (!token.starts_with('[') || !token.ends_with(']')) {
        return std::nullopt;
    }
    const std::string_view counts = token.substr(1, token.size() - 2);
    const std::size_t split = counts.find(':');
    if (split == std::string_view::npos) {
        return std::nullopt;
    }
    // For "[3134:2200]" this gives 3134 bytes sent and 2200 received. Both must be whole numbers,
    // or the row is refused.
    const std::optional<std::uint64_t> sent =
        read_whole_number<std::uint64_t>(counts.substr(0, split));
    const std::optional<std::uint64_t> received =
        read_whole_number<std::uint64_t>(counts.substr(split + 1));
    if (!sent || !received) {
        return std::nullopt;
    }
    session.bytes_sent = *sent;
    session.bytes_received = *received;
    // What may follow ("[itag:…]", "[queue:…]", "[slow]") is bracketed too.
    for (token = next(); !token.empty(); token = next()) {
        if (!token.starts_with('[')) {
            return std::nullopt;
        }
    }
    return session;
}

// The transport a session list belongs to, from its slide's label:
// "slide_ntcp2", "slide_ssu2", or the same with "v6".
std::string_view transport_of_slide(xmlNode* slide) {
    // Only ever set to a string literal, so the view stays valid after the label's text is gone.
    // The first matching label decides; empty means the slide holds no transport's sessions.
    std::string_view transport;
    for_each_element(slide->children, [&transport](xmlNode* node) {
        if (!is_element(node, "label") || !transport.empty()) {
            return;
        }
        const std::string target = attribute(node, "for");
        if (target == "slide_ntcp2" || target == "slide_ntcp2v6") {
            transport = "NTCP2";
        } else if (target == "slide_ssu2" || target == "slide_ssu2v6") {
            transport = "SSU2";
        }
    });
    return transport;
}

// Climbs from a list item to its nearest slide, or gives null when it is in none.
xmlNode* enclosing_slide(xmlNode* node) {
    for (xmlNode* up = node->parent; up != nullptr; up = up->parent) {
        if (is_element(up, "div") && has_class(up, "slide")) {
            return up;
        }
    }
    return nullptr;
}

std::optional<std::int64_t> whole_number(std::string_view text) {
    return read_whole_number<std::int64_t>(trim(text));
}

// "175.33 KiB (4.20 KiB/s)" gives "4.20 KiB/s".
std::string rate_of(std::string_view text) {
    const std::size_t open = text.find('(');
    // The closing bracket is looked for after the opening one, so a stray ")" earlier in the text
    // does no harm. Without a complete pair the rate is empty.
    const std::size_t close = text.find(')', open == std::string_view::npos ? 0 : open);
    if (open == std::string_view::npos || close == std::string_view::npos) {
        return {};
    }
    return std::string(trim(text.substr(open + 1, close - open - 1)));
}

// The text after a "<b>Label:</b>" up to the next element.
std::string value_after(xmlNode* label) {
    std::string value;
    // Stops at the first node that is not text, so in "<b>Routers:</b> 1234 <b>Floodfills:</b> 56"
    // the value for the first label is "1234" alone.
    for (xmlNode* node = label->next; node != nullptr && node->type == XML_TEXT_NODE;
         node = node->next) {
        value += content(node);
    }
    return std::string(trim(value));
}

}  // namespace

// An empty list means a console page without sessions; nullopt means the page could not be relied
// on.
std::optional<std::vector<ConsoleSession>> read_transports_page(std::string_view html) {
    const Document doc = parse_html(html);
    xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    if (root == nullptr || !has_console_menu(root)) {
        return std::nullopt;
    }
    std::vector<ConsoleSession> sessions;
    // One unreadable row discards the whole page, since a list with a gap would pass for complete.
    // The walk cannot be stopped from inside, so later visits return early on this flag.
    bool readable = true;
    for_each_element(root, [&](xmlNode* node) {
        if (!readable || !is_element(node, "div") || !has_class(node, "listitem")) {
            return;
        }
        xmlNode* slide = enclosing_slide(node);
        const std::string_view transport = slide ? transport_of_slide(slide) : std::string_view();
        if (transport.empty()) {
            return;  // a list of another kind
        }
        std::optional<ConsoleSession> session = read_session(content(node), transport);
        if (!session) {
            readable = false;
            return;
        }
        sessions.push_back(std::move(*session));
    });
    if (!readable) {
        return std::nullopt;
    }
    return sessions;
}

std::optional<ConsoleStatus> read_main_page(std::string_view html) {
    const Document doc = parse_html(html);
    xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    if (root == nullptr || !has_console_menu(root)) {
        return std::nullopt;
    }
    ConsoleStatus status;
    bool has_status = false;
    for_each_element(root, [&](xmlNode* node) {
        if (!is_element(node, "b")) {
            return;
        }
        const std::string label = std::string(trim(content(node)));
        const std::string value = value_after(node);
        // The first network status is kept, while for the other labels a later one replaces an
        // earlier one.
        if (label == "Network status:" && !has_status) {
            status.network_status = value;
            has_status = true;
        } else if (label == "Received:") {
            status.received_rate = rate_of(value);
        } else if (label == "Sent:") {
            status.sent_rate = rate_of(value);
        } else if (label == "Routers:") {
            status.routers = whole_number(value);
        } else if (label == "Floodfills:") {
            status.floodfills = whole_number(value);
        } else if (label == "Client Tunnels:") {
            status.client_tunnels = whole_number(value);
        } else if (label == "Transit Tunnels:") {
            status.transit_tunnels = whole_number(value);
        }
    });
    // The network status label and a readable router count are required. The rates and the other
    // counts may be missing, and stay empty or unset.
    if (!has_status || !status.routers) {
        return std::nullopt;
    }
    status.network_status = to_valid_utf8(status.network_status);
    status.received_rate = to_valid_utf8(status.received_rate);
    status.sent_rate = to_valid_utf8(status.sent_rate);
    return status;
}

// Leaves out whatever is missing, giving for example "network OK, in 4.20 KiB/s, 1 router" when
// there is no sent rate and no tunnel counts.
std::string console_status_text(const ConsoleStatus& status) {
    std::string text = "network " + status.network_status;
    if (!status.received_rate.empty()) {
        text += ", in " + status.received_rate;
    }
    if (!status.sent_rate.empty()) {
        text += ", out " + status.sent_rate;
    }
    if (status.routers) {
        text += ", ";
        append_decimal(text, *status.routers);
        text += *status.routers == 1 ? " router" : " routers";
    }
    // The tunnel counts share one phrase, so they are shown only when both are known.
    if (status.client_tunnels && status.transit_tunnels) {
        text += ", ";
        append_decimal(text, *status.client_tunnels);
        text += " client and ";
        append_decimal(text, *status.transit_tunnels);
        text += " transit tunnels";
    }
    return text;
}

}  // namespace ondrel

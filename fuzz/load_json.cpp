// Any bytes as a file read with load_json: it never throws, gives the fallback
// exactly when the bytes are not one valid UTF-8 JSON document, and otherwise
// the value that Boost's own parser finds.

#include <cmath>

#include "fuzz_support.hpp"
#include "scratch_files.hpp"

namespace {

// Equal, except that numbers with a fraction may differ in the last place:
// the program converts them with correct rounding, Boost does not always.
// `a` is the program's reading, `b` Boost's.
bool same_value(const boost::json::value& a, const boost::json::value& b) {
    if (a.is_double() && b.is_double()) {
        const double x = a.get_double(), y = b.get_double();
        // Boost reads a zero with a huge exponent ("0e400") as 0 times
        // infinity, NaN; the program reads it as the zero it is.
        if (std::isnan(y)) {
            return x == 0;
        }
        return x == y || std::nextafter(x, y) == y || std::nextafter(std::nextafter(x, y), y) == y;
    }
    if (a.is_array() && b.is_array()) {
        const auto &p = a.get_array(), &q = b.get_array();
        if (p.size() != q.size()) {
            return false;
        }
        for (std::size_t i = 0; i < p.size(); ++i) {
            if (!same_value(p[i], q[i])) {
                return false;
            }
        }
        return true;
    }
    if (a.is_object() && b.is_object()) {
        const auto &p = a.get_object(), &q = b.get_object();
        if (p.size() != q.size()) {
            return false;
        }
        for (auto i = p.begin(), j = q.begin(); i != p.end(); ++i, ++j) {
            if (i->key() != j->key() || !same_value(i->value(), j->value())) {
                return false;
            }
        }
        return true;
    }
    return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ondrel;
    const std::filesystem::path path =
        fuzz::write_scratch_file("document.json", {reinterpret_cast<const char*>(data), size});
    const LoadResult loaded = read_json_file(path);
    std::error_code ec;
    const boost::json::value reference =
        fuzz::reference_parse({reinterpret_cast<const char*>(data), size}, ec);

    fuzz::check(loaded.status != LoadResult::Status::absent, "an existing file read as absent");
    fuzz::check((loaded.status == LoadResult::Status::ok) == !ec,
                "the reader and Boost disagree on validity", ec.message());
    if (!ec) {
        fuzz::check(same_value(loaded.value, reference),
                    "the reader and Boost read different values");
    }

    // The fallback stands in exactly for an unreadable file.
    const boost::json::value fallback = {{"fallback", true}};
    const boost::json::value value = load_json(path, fallback);
    fuzz::check(ec ? value == fallback : value == loaded.value, "load_json and the reader differ");
    return 0;
}

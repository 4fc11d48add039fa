// What the program writes it reads back. The input is taken two ways: as JSON
// text (any value the reader accepts) and as raw bytes made into a text member
// (every character, control characters included). Either value, written with
// to_json_text and with save_json, reads back equal, and both give the same
// bytes.

#include "fuzz_support.hpp"
#include "scratch_files.hpp"

namespace {

using namespace ondrel;

void check_round_trip(const boost::json::value& value) {
    const std::string text = to_json_text(value);
    fuzz::check(fuzz::is_valid_utf8(text), "written text is not UTF-8");
    const std::filesystem::path path = fuzz::scratch_dir() / "written.json";
    save_json(path, value);
    const LoadResult back = read_json_file(path);
    fuzz::check(back.status == LoadResult::Status::ok, "a written file does not read back", text);
    fuzz::check(back.value == value, "a written value reads back different", text);
    fuzz::check(to_json_text(back.value) == text, "writing again gives other bytes", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::filesystem::path source = fuzz::write_scratch_file("source.json", bytes);
    if (const LoadResult parsed = read_json_file(source); parsed.status == LoadResult::Status::ok) {
        check_round_trip(parsed.value);
    }
    check_round_trip(boost::json::object{{"text", to_valid_utf8(bytes)}});
    return 0;
}

// Whole outputs of `ss -H -tupan`, any bytes: long lines, NUL bytes, invalid
// UTF-8, lines of any shape.

#include "socket_table_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view output(reinterpret_cast<const char*>(data), size);
    ondrel::fuzz::check_output_reading(output, &ondrel::read_ss_output, &ondrel::parse_ss_line);
    return 0;
}

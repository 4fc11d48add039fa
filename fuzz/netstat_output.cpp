// Whole outputs of `netstat -antp`, any bytes.

#include "socket_table_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ondrel;
    const std::string_view output(reinterpret_cast<const char*>(data), size);
    fuzz::check_output_reading(output, &read_netstat_output, &parse_netstat_line);
    // Only lines that begin with "tcp" are read.
    for (const ConnectionRecord& record : read_netstat_output(output, false)) {
        fuzz::check(record.proto.starts_with("tcp"), "a netstat record that is not tcp",
                    record.proto);
    }
    return 0;
}

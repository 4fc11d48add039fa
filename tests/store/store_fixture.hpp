#pragma once
// What the store tests share: a store over a temporary home, records built
// with chosen fields, and comparisons of documents that respect member order.

#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/json_files.hpp"
#include "core/records.hpp"
#include "store/json_store.hpp"
#include "support/test_support.hpp"

namespace ondrel::store_test {

inline ConnectionRecord make_record(std::string remote_ip = "198.51.100.7",
                                    std::string state = "ESTAB",
                                    std::string observed_at = "2024-05-01T12:00:00+00:00",
                                    std::optional<std::int64_t> pid = 2211,
                                    std::optional<std::string> process_name = "java") {
    ConnectionRecord record;
    record.proto = "tcp";
    record.local_ip = "192.168.1.20";
    record.local_port = 51234;
    record.remote_ip = std::move(remote_ip);
    record.remote_port = 15365;
    record.state = std::move(state);
    record.pid = pid;
    record.process_name = std::move(process_name);
    record.observed_at = std::move(observed_at);
    record.classification = "i2p_likely";
    record.action = "observe";
    return record;
}

// Compact text with members in stored order, so that two documents compare
// equal only when their order agrees too.
inline std::string compact(const boost::json::value& value) {
    return boost::json::serialize(value);
}
// JSON text given in a test, in the same compact form.
inline std::string compact(const std::string& json_text) {
    return boost::json::serialize(boost::json::parse(json_text));
}
inline std::string compact(const char* json_text) {
    return compact(std::string(json_text));
}

// Puts what the store changed into its journal, as the application does after
// every cycle and operation.
inline void commit(JSONStore& store) {
    store.commit();
}

// A limit on the size of the files this process writes, while it lives: a
// disk that has room for a small line but not for a large one.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old_limit_);
        // Past the limit a write fails with EFBIG instead of killing the process.
        old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{bytes, old_limit_.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_limit_);
        ::signal(SIGXFSZ, old_handler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit old_limit_{};
    sighandler_t old_handler_;
};

class StoreTest : public ::testing::Test {
  protected:
    ondrel::testing::TempDir home;
    DataPaths paths = DataPaths::for_home(home.path());

    std::unique_ptr<JSONStore> open_store() { return std::make_unique<JSONStore>(paths); }

    void write(const std::filesystem::path& path, const std::string& text) {
        ondrel::testing::write_file(path, text);
    }
    std::string read(const std::filesystem::path& path) { return ondrel::testing::read_file(path); }
};

}  // namespace ondrel::store_test

#include "app/statistics.hpp"

namespace ondrel {

void StatisticsCounter::add(const ConnectionRecord& record) {
    ++visible_;
    if (record.state == "ESTAB" || record.state == "ESTABLISHED") {
        ++established_;
    }
    if (record.state == "LISTEN") {
        ++listeners_;
    }
    if (record.classification == "unknown" || record.classification == "java_network") {
        ++unknown_;
    }
    reconnects_ += record.reconnect_count;
    peers_.insert(peer_ip_for_record(record));
}

Statistics StatisticsCounter::result() const {
    return Statistics{std::to_string(visible_),      std::to_string(established_),
                      std::to_string(peers_.size()), std::to_string(listeners_),
                      std::to_string(unknown_),      std::to_string(reconnects_)};
}

}  // namespace ondrel

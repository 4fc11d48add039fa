#pragma once
// The fixed tables that decide how a socket is classified and described.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/records.hpp"

namespace ondrel {

extern const std::set<std::int64_t> I2P_PORT_HINTS;
extern const std::set<std::string, std::less<>> I2P_IP_HINTS;
extern const std::map<std::int64_t, std::string> PORT_DESCRIPTIONS;
extern const std::map<std::string, std::string, std::less<>> PROCESS_DESCRIPTIONS;

// One of "i2p_local", "i2p_likely", "listener", "java_network", "unknown".
std::string classify(std::string_view local_ip, std::int64_t local_port, std::string_view remote_ip,
                     std::int64_t remote_port, std::string_view state,
                     std::optional<std::string_view> process_name);

// The I2P filter: a hint port on either side, or a java process on a port of
// 10000 or more.
bool looks_i2p(const ConnectionRecord& record);

std::string port_description(std::int64_t local_port, std::int64_t remote_port);

std::string process_description(std::optional<std::string_view> process_name,
                                std::int64_t local_port, std::int64_t remote_port);

}  // namespace ondrel

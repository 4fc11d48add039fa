#pragma once
// Looking up a user account by name or number in the system's account database.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace ondrel {

struct Account {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
    std::filesystem::path home;
};

// The account of that name, or nothing when there is none or the database
// cannot be read.
std::optional<Account> find_account(const std::string& name);
// The account of that number, or nothing.
std::optional<Account> find_account_by_uid(uid_t uid);

}  // namespace ondrel

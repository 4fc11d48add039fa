/*
 * Finds accounts by name or uid through one shared template, which runs the reentrant passwd call
 * it is given and copies the result into an Account.
 */
#include "os/accounts.hpp"

#include <pwd.h>

#include <cerrno>
#include <vector>

namespace ondrel {

namespace {

// Runs one of the reentrant lookups, growing its buffer until the entry fits.
template <typename Lookup>
std::optional<Account> look_up(Lookup lookup) {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(1024);
    int error = 0;
    // ERANGE means the strings did not fit: retry with 2048 bytes, then 4096 and so on.
    while ((error = lookup(&entry, buffer.data(), buffer.size(), &found)) == ERANGE) {
        buffer.resize(buffer.size() * 2);
    }
    // A missing account can come back as error 0 with a null result, so both are tested.
    if (error != 0 || found == nullptr) {
        return std::nullopt;
    }
    // The entry's strings point into `buffer`, so they are copied before it goes.
    return Account{found->pw_name, found->pw_uid, found->pw_gid, found->pw_dir};
}

}  // namespace

std::optional<Account> find_account(const std::string& name) {
    return look_up([&name](passwd* entry, char* buffer, std::size_t size, passwd** found) {
        return ::getpwnam_r(name.c_str(), entry, buffer, size, found);
    });
}

std::optional<Account> find_account_by_uid(uid_t uid) {
    return look_up([uid](passwd* entry, char* buffer, std::size_t size, passwd** found) {
        return ::getpwuid_r(uid, entry, buffer, size, found);
    });
}

}  // namespace ondrel

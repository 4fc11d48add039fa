/*
 * Takes the real system and points its four roots at one temporary tree shared by all callers in
 * the process, with account lookups that find nobody.
 */
#include "support/own_system.hpp"

#include <filesystem>

#include "support/temp_dir.hpp"

namespace ondrel::testing {

namespace fs = std::filesystem;

namespace {

const fs::path& own_tree() {
    static const TempDir tree("ondrel-machine");
    // A static initialiser runs once, so later calls reuse the directories; files a test leaves
    // there are seen by the next own_system().
    static const bool made = [] {
        for (const char* dir : {"proc", "etc", "var/lib", "home"}) {
            fs::create_directories(tree.path() / dir);
        }
        return true;
    }();
    (void)made;
    return tree.path();
}

}  // namespace

System own_system() {
    const fs::path& tree = own_tree();
    System system = real_system();
    system.roots.proc = tree / "proc";
    system.roots.etc = tree / "etc";
    system.roots.var_lib = tree / "var/lib";
    system.roots.home = tree / "home";
    system.find_account = [](const std::string&) { return std::optional<Account>(); };
    system.find_account_by_uid = [](uid_t) { return std::optional<Account>(); };
    return system;
}

}  // namespace ondrel::testing

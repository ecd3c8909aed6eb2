/*
 * Asks the password database only when the environment gives no absolute path.
 */
#include "core/basics/home_dir.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace qy::core {

std::filesystem::path home_dir() {
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return std::filesystem::path(home);
    struct passwd pw {};
    struct passwd* found = nullptr;
    // The strings in pw point into this buffer, so it must stay alive until the path has been
    // copied from pw_dir.
    std::string buffer(16384, '\0');
    if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] == '/')
        return std::filesystem::path(found->pw_dir);
    return {};
}

}  // namespace qy::core

#pragma once
// The user's home folder: $HOME when it is absolute, else the password
// database's entry; empty when neither names an absolute folder.

#include <filesystem>

namespace qy::core {

std::filesystem::path home_dir();

}  // namespace qy::core

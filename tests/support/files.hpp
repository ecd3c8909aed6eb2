#pragma once
// Reading and writing whole small files in tests: fixtures, scripts standing
// in for outside programs, and what the program wrote.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace qy::test {

// The file's bytes; empty when it cannot be read.
inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes `text`, closed before returning (a script is run right after);
// `executable` makes it a script the program can start.
inline void write_text(const std::filesystem::path& p, const std::string& text, bool executable = false) {
    { std::ofstream(p, std::ios::binary) << text; }
    if (executable) ::chmod(p.c_str(), 0755);
}

}  // namespace qy::test

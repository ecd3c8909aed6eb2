#pragma once
// Reading what a fake ffmpeg script logged: its arguments one a line, each
// run ended by a line "--".

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace qy::capture::test {

// Each run's arguments, in the order they ran.
inline std::vector<std::vector<std::string>> logged_runs(const std::filesystem::path& log) {
    std::vector<std::vector<std::string>> out(1);
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        if (line == "--")
            out.emplace_back();
        else
            out.back().push_back(line);
    }
    out.pop_back();
    return out;
}

}  // namespace qy::capture::test

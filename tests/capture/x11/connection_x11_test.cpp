// Connecting from several threads at once, as the program does at start.

#include "capture/platform/x11/connection.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace qy::capture::test {
namespace {

// libXau rebuilds the authority file's name whenever HOME grows, so each
// round's longer HOME stands for a fresh process's first connects. Under the
// address sanitizer an unsettled name fails most rounds.
TEST(X11Connection, ThreadsConnectingAtOnceAfterTheAuthorityNameIsSettled) {
    ::unsetenv("XAUTHORITY");
    std::string home = std::filesystem::temp_directory_path().string() + "/qy-home";
    for (int round = 0; round < 20; ++round) {
        home += "-longer";
        ::setenv("HOME", home.c_str(), 1);
        platform::x11::settle_authority_name();
        std::vector<std::thread> threads;
        std::vector<char> connected(4, 0);
        for (std::size_t i = 0; i < connected.size(); ++i)
            threads.emplace_back([&connected, i] {
                connected[i] = platform::x11::connect_default().has_value() ? 1 : 0;
            });
        for (auto& t : threads) t.join();
        for (char ok : connected) EXPECT_TRUE(ok) << "round " << round;
    }
}

}  // namespace
}  // namespace qy::capture::test

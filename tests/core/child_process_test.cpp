#include "core/basics/child_process.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

namespace cp = qy::core::child_process;
using namespace std::chrono_literals;

TEST(ChildProcess, StreamsStatusAndStartFailures) {
    // Input reaches standard input; both outputs are captured apart. Large
    // enough to need the writes and reads interleaved.
    const std::string input(3 << 20, 'x');
    auto done = cp::run({"sh", "-c", "cat; echo oops >&2; exit 3"}, {.input = input});
    ASSERT_TRUE(done) << done.error().to_string();
    EXPECT_TRUE(done->exited);
    EXPECT_EQ(done->status, 3);
    EXPECT_EQ(done->out, input);
    EXPECT_EQ(done->err, "oops\n");

    // Without input the child reads the null device.
    auto empty = cp::run({"sh", "-c", "wc -c"});
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->out, "0\n");

    auto missing = cp::run({"no-such-program-for-tests"});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(), "No such file or directory");
    EXPECT_FALSE(cp::start_detached({"no-such-program-for-tests"}));
}

TEST(ChildProcess, TimeLimitAndOutputCapEndTheChild) {
    auto slow = cp::run({"sleep", "30"}, {.time_limit = 100ms});
    ASSERT_TRUE(slow);
    EXPECT_TRUE(slow->timed_out);
    EXPECT_FALSE(slow->exited);

    auto chatty = cp::run({"yes"}, {.max_output = 1 << 16});
    ASSERT_TRUE(chatty);
    EXPECT_FALSE(chatty->exited);
    EXPECT_GT(chatty->out.size(), std::size_t{1} << 16);
}

TEST(ChildProcess, PeakMemoryCoversTheChildsOwnUse) {
    // dd fills a 64 MiB buffer of its own.
    auto big = cp::run({"dd", "if=/dev/zero", "of=/dev/null", "bs=64M", "count=1"});
    ASSERT_TRUE(big);
    ASSERT_TRUE(big->success()) << big->err;
    EXPECT_GE(big->peak_rss_kib, 64 * 1024);
}

TEST(ChildProcess, SignalsAndTheTailOfStandardError) {
    auto killed = cp::run({"sh", "-c", "kill -9 $$"});
    ASSERT_TRUE(killed);
    EXPECT_FALSE(killed->exited);
    EXPECT_EQ(killed->signal, 9);

    // Megabytes of standard error neither block the child nor are all kept.
    auto noisy = cp::run({"sh", "-c", "head -c 3000000 /dev/zero | tr '\\0' e >&2; echo end >&2"},
                         {.max_error = 100});
    ASSERT_TRUE(noisy);
    EXPECT_TRUE(noisy->success());
    EXPECT_EQ(noisy->err, std::string(96, 'e') + "end\n");
}

TEST(ChildProcess, ChildrenInheritNoDescriptorsOfOurs) {
    // dup() leaves the copy without close-on-exec: the child must still not
    // get it.
    const int leaked = ::dup(STDOUT_FILENO);
    ASSERT_GE(leaked, 3);
    auto done = cp::run({"sh", "-c", "ls /proc/$$/fd"});
    ::close(leaked);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->out.find(std::to_string(leaked) + "\n"), std::string::npos) << done->out;
}

TEST(ChildProcess, ReturnsWhenTheChildEndsThoughAGrandchildKeepsItsPipes) {
    // The way wl-copy leaves a server behind holding standard output.
    auto done = cp::run({"sh", "-c", "sleep 5 & echo started"}, {.time_limit = 4s});
    ASSERT_TRUE(done);
    EXPECT_FALSE(done->timed_out);
    EXPECT_TRUE(done->success());
    EXPECT_EQ(done->out, "started\n");
}

}  // namespace

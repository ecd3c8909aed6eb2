// Channels between threads: a bounded one makes its senders wait for room,
// and both ends learn when the other side is gone, also while waiting.

#include "core/basics/channel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

namespace qy::core {
namespace {

using namespace std::chrono_literals;

// Waits (without a limit the test relies on) until `pred` holds.
template <class P>
void wait_until(P pred) {
    while (!pred()) std::this_thread::sleep_for(1ms);  // the poll's period: the other thread
}

TEST(BoundedChannel, TheSendPastCapacityWaitsForAReceive) {
    auto [tx, rx] = make_channel<int>(3);
    std::atomic<int> sent{0};
    std::thread sender([&, tx = tx] {
        for (int i = 0; i < 5; ++i) {
            EXPECT_TRUE(tx.send(i));
            sent.fetch_add(1);
        }
    });
    wait_until([&] { return sent.load() == 3; });
    // Were the queue unbounded the fourth send would have returned by now.
    std::this_thread::sleep_for(50ms);  // nothing happens: the fourth send stays blocked
    EXPECT_EQ(sent.load(), 3);

    EXPECT_EQ(rx.recv(), 0);
    wait_until([&] { return sent.load() == 4; });
    std::this_thread::sleep_for(20ms);  // nothing more happens: no fifth send
    EXPECT_EQ(sent.load(), 4) << "one receive makes room for one value";

    for (int want = 1; want < 5; ++want) EXPECT_EQ(rx.recv(), want);
    sender.join();
    EXPECT_EQ(sent.load(), 5);
}

TEST(BoundedChannel, DrainMakesRoomForEveryWaitingSender) {
    auto [tx, rx] = make_channel<int>(1);
    ASSERT_TRUE(tx.send(0));
    std::vector<std::thread> senders;
    std::atomic<int> sent{0};
    for (int i = 1; i <= 2; ++i)
        senders.emplace_back([&, i, tx = tx] {
            EXPECT_TRUE(tx.send(i));
            sent.fetch_add(1);
        });
    std::vector<int> got;
    while (got.size() < 3)
        for (int v : rx.drain()) got.push_back(v);
    for (auto& t : senders) t.join();
    EXPECT_EQ(sent.load(), 2);
    std::sort(got.begin() + 1, got.end());
    EXPECT_EQ(got, (std::vector<int>{0, 1, 2}));
}

TEST(BoundedChannel, ASendFailsOnceTheReceiverIsGone) {
    // A sender waiting on a full channel wakes with false.
    {
        auto [tx, rx] = make_channel<int>(1);
        ASSERT_TRUE(tx.send(1));
        std::atomic<bool> done{false};
        std::atomic<bool> result{true};
        std::thread sender([&, tx = tx] {
            result = tx.send(2);
            done = true;
        });
        std::this_thread::sleep_for(20ms);  // nothing happens: the send waits for room
        EXPECT_FALSE(done.load()) << "the second send waits for room";
        { auto gone = std::move(rx); }
        sender.join();
        EXPECT_FALSE(result.load());
    }
    // A later send fails at once, bounded or not.
    for (std::size_t capacity : {std::size_t{1}, std::size_t{1000}}) {
        SCOPED_TRACE(capacity);
        auto [tx, rx] = make_channel<int>(capacity);
        { auto gone = std::move(rx); }
        EXPECT_FALSE(tx.send(1));
        EXPECT_FALSE(tx.send(2));
    }
}

TEST(BoundedChannel, TheReceiverEndsAfterTheLastSender) {
    auto [tx, rx] = make_channel<int>(3);
    std::optional<Sender<int>> second(tx);
    ASSERT_TRUE(tx.send(1));
    ASSERT_TRUE(second->send(2));
    { auto gone = std::move(tx); }
    EXPECT_FALSE(rx.disconnected()) << "one sender is left";
    EXPECT_EQ(rx.recv(), 1);

    // A receiver waiting on an empty channel wakes when the last sender goes.
    EXPECT_EQ(rx.recv(), 2);
    std::thread last([s = std::move(second)]() mutable {
        std::this_thread::sleep_for(20ms);  // the receiver waits before the last sender goes
        s.reset();
    });
    EXPECT_EQ(rx.recv(), std::nullopt);
    last.join();
    EXPECT_TRUE(rx.disconnected());
}

TEST(BoundedChannel, ValuesQueuedBeforeTheSendersLeftAreStillReceived) {
    auto [tx, rx] = make_channel<int>(3);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(tx.send(i));
    { auto gone = std::move(tx); }
    for (int i = 0; i < 3; ++i) EXPECT_EQ(rx.recv(), i);
    EXPECT_EQ(rx.recv(), std::nullopt);
}

}  // namespace
}  // namespace qy::core

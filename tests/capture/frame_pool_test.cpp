// The frame pool's buffers: reused only once given back, and only at the
// size taken last.

#include "capture/frame_pool.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace qy::capture::test {
namespace {

using core::Rgba8;

TEST(FramePool, HeldFramesAreNeverHandedOutAgain) {
    FramePool pool(2);
    auto a = QY_MUST(pool.take(31, 7));
    EXPECT_EQ(a.pixel(30, 6), (Rgba8{0, 0, 0, 0}));  // a new buffer is cleared
    a.fill({1, 2, 3, 4});
    auto b = QY_MUST(pool.take(31, 7));
    EXPECT_NE(a.data(), b.data());
    b.fill({9, 9, 9, 9});
    EXPECT_EQ(a.pixel(0, 0), (Rgba8{1, 2, 3, 4}));

    // Given back, a's buffer serves the next take as it is.
    const std::uint8_t* a_bytes = a.data();
    pool.give_back(std::move(a));
    EXPECT_EQ(pool.idle(), 1u);
    auto c = QY_MUST(pool.take(31, 7));
    EXPECT_EQ(c.data(), a_bytes);
    EXPECT_EQ(c.pixel(5, 5), (Rgba8{1, 2, 3, 4}));
    EXPECT_EQ(b.pixel(0, 0), (Rgba8{9, 9, 9, 9}));
    EXPECT_EQ(pool.idle(), 0u);
}

TEST(FramePool, KeepsAFewBuffersOfTheLastSizeOnly) {
    FramePool pool(2);
    std::vector<core::RgbaImage> held;
    for (int i = 0; i < 4; ++i) held.push_back(QY_MUST(pool.take(1, 1000)));
    for (auto& f : held) pool.give_back(std::move(f));
    EXPECT_EQ(pool.idle(), 2u);  // the others are freed

    // Another size drops the idle ones; frames of the old size coming back
    // later are freed too, and empty images are ignored.
    auto old = QY_MUST(pool.take(1, 1000));
    auto wide = QY_MUST(pool.take(1000, 1));
    EXPECT_EQ(pool.idle(), 0u);
    pool.give_back(std::move(old));
    pool.give_back(core::RgbaImage{});
    EXPECT_EQ(pool.idle(), 0u);
    pool.give_back(std::move(wide));
    EXPECT_EQ(pool.idle(), 1u);
    EXPECT_EQ(QY_MUST(pool.take(1000, 1)).width(), 1000u);
}

TEST(FramePool, AnotherThreadGivesBack) {
    // The encoder thread gives back what the capture thread took.
    FramePool pool(3);
    auto frame = QY_MUST(pool.take(64, 64));
    const std::uint8_t* bytes = frame.data();
    std::thread([&] { pool.give_back(std::move(frame)); }).join();
    EXPECT_EQ(QY_MUST(pool.take(64, 64)).data(), bytes);
}

}  // namespace
}  // namespace qy::capture::test

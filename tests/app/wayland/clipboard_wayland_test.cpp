// The Wayland clipboard against the headless sway: wl-clipboard's programs
// as the other side. Copied pictures are encoded on the service's thread;
// what other programs and our own reads see must not show it.

#include "core/basics/child_process.hpp"
#include "app/shell/clipboard.hpp"
#include "core/formats/codecs.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

namespace {

namespace shell = qy::app::shell;
namespace cp = qy::core::child_process;
using qy::core::RgbaImage;

// Points the process, and the programs it starts, at the test compositor.
class WaylandClipboard : public ::testing::Test {
protected:
    void SetUp() override {
        const char* socket = std::getenv("QY_TEST_WAYLAND_DISPLAY");
        if (!socket || !*socket)
            GTEST_SKIP() << "no headless sway: scripts/test.sh starts one when sway is "
                            "installed (QY_TEST_WAYLAND_DISPLAY is unset)";
        ::setenv("WAYLAND_DISPLAY", socket, 1);
        ::unsetenv("DISPLAY");  // no falling back to an X server
    }
    void TearDown() override { ::unsetenv("WAYLAND_DISPLAY"); }
};

// Large enough that encoding it takes a while, noisy so it compresses little.
RgbaImage noise(std::uint32_t w, std::uint32_t h, unsigned seed) {
    RgbaImage image = RgbaImage::create(w, h).value();
    std::mt19937 rng(seed);
    for (std::size_t i = 0; i < image.bytes().size(); ++i)
        image.data()[i] = static_cast<std::uint8_t>(rng() >> 24);
    image.set_pixel(0, 0, {10, 20, 30, 0});  // straight alpha must survive
    return image;
}

// The picture another program (wl-paste) reads, or nothing.
std::optional<RgbaImage> pasted_elsewhere() {
    auto done = cp::run({"wl-paste", "--no-newline", "--type", "image/png"},
                        cp::RunOptions{.input = {}, .time_limit = std::chrono::seconds(20)});
    if (!done || !done->success()) return std::nullopt;
    auto image = qy::core::export_::decode_png(std::span(
        reinterpret_cast<const std::uint8_t*>(done->out.data()), done->out.size()));
    if (!image) return std::nullopt;
    return std::move(*image);
}

TEST_F(WaylandClipboard, ACopiedPictureReachesUsAndOtherProgramsEvenAfterWeClose) {
    const RgbaImage first = noise(1600, 1000, 1), second = noise(700, 500, 2);
    {
        shell::Clipboard clipboard;
        ASSERT_TRUE(clipboard.available());
        ASSERT_TRUE(clipboard.set_image(first));
        // The paste right after the copy waits for its PNG.
        EXPECT_EQ(clipboard.image(), first);
        EXPECT_EQ(pasted_elsewhere(), first);

        // Closing with a copy still being encoded finishes it first.
        ASSERT_TRUE(clipboard.set_image(second));
    }
    EXPECT_EQ(pasted_elsewhere(), second);
}

TEST_F(WaylandClipboard, TheLastCopyWinsWhateverWasStillBeingEncoded) {
    const RgbaImage first = noise(1600, 1000, 3), second = noise(640, 480, 4);
    shell::Clipboard clipboard;
    ASSERT_TRUE(clipboard.available());

    ASSERT_TRUE(clipboard.set_image(first));
    ASSERT_TRUE(clipboard.set_image(second));
    EXPECT_EQ(clipboard.image(), second);
    EXPECT_EQ(pasted_elsewhere(), second);

    // Text copied while a picture is being encoded is not overwritten by it.
    // The pause lets the service begin encoding the large picture (without
    // it the text may only replace a picture still waiting, also correct).
    ASSERT_TRUE(clipboard.set_image(noise(3840, 2160, 5)));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // lets the encoding begin (see above)
    ASSERT_TRUE(clipboard.set_text(" after the picture "));
    EXPECT_EQ(clipboard.text(), " after the picture ");
    EXPECT_FALSE(clipboard.image().has_value());
    EXPECT_FALSE(pasted_elsewhere().has_value());
}

}  // namespace

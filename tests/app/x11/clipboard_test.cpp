// The clipboard against real programs on the test display: xclip as the
// other side, in both directions.

#include "core/basics/child_process.hpp"
#include "app/shell/clipboard.hpp"
#include "app/shell/clipboard_p.hpp"
#include "capture/platform/x11/connection.hpp"
#include "core/formats/codecs.hpp"
#include "core/basics/log.hpp"
#include "support/log_capture.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace shell = qy::app::shell;
namespace cp = qy::core::child_process;
using qy::core::RgbaImage;

fs::path scratch(const char* name) {
    const fs::path dir = fs::path(QY_BUILD_DIR) / "test-clipboard";
    fs::create_directories(dir);
    return dir / name;
}

void write_file(const fs::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A picture whose pixels do not compress much, so large ones need INCR.
RgbaImage noise(std::uint32_t w, std::uint32_t h, unsigned seed) {
    RgbaImage image = RgbaImage::create(w, h).value();
    std::mt19937 rng(seed);
    for (std::size_t i = 0; i < image.bytes().size(); ++i)
        image.data()[i] = static_cast<std::uint8_t>(rng() >> 24);
    // Some fully and partly transparent pixels: straight alpha must survive.
    image.set_pixel(0, 0, {10, 20, 30, 0});
    image.set_pixel(1, 0, {200, 100, 50, 7});
    return image;
}

// xclip serving one file on the clipboard, in the foreground so the test
// can end it.
class XclipOwner {
public:
    XclipOwner(const fs::path& file, const char* type) {
        const std::string path = file.string();
        const char* argv[] = {"xclip", "-quiet", "-selection", "clipboard", "-t", type, "-i",
                              path.c_str(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        EXPECT_EQ(posix_spawnp(&m_pid, "xclip", &actions, nullptr, const_cast<char**>(argv), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
    }
    ~XclipOwner() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGTERM);
        int status;
        ::waitpid(m_pid, &status, 0);
    }

private:
    pid_t m_pid = 0;
};

// What xclip reads from the clipboard as `type`.
std::string xclip_out(const char* type) {
    auto done = cp::run({"xclip", "-selection", "clipboard", "-t", type, "-o"},
                        cp::RunOptions{.input = {}, .time_limit = std::chrono::seconds(20)});
    EXPECT_TRUE(done && done->success()) << (done ? done->err : done.error().to_string());
    return done ? done->out : std::string();
}

// Polls until `get` gives a value: xclip takes the clipboard a moment after
// it starts.
template <typename Get>
auto until_present(Get&& get) {
    for (int i = 0; i < 400; ++i) {
        if (auto v = get()) return v;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));  // the poll's period: the service's thread
    }
    return decltype(get())();
}

TEST(Clipboard, PastesAPictureFromAnotherProgramPixelExact) {
    const RgbaImage picture = noise(47, 33, 1);
    const auto png = qy::core::export_::encode_png(picture).value();
    const fs::path file = scratch("a.png");
    write_file(file, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
    XclipOwner owner(file, "image/png");

    shell::Clipboard clipboard;
    ASSERT_TRUE(clipboard.available());
    auto got = until_present([&] { return clipboard.image(); });
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, picture);
    // A picture is not text.
    EXPECT_FALSE(clipboard.text().has_value());
}

TEST(Clipboard, LargePictureReachesAnotherProgramIncrementally) {
    // 4K of noise makes a PNG far above one property's worth: INCR.
    const RgbaImage picture = noise(3840, 2160, 2);
    shell::Clipboard clipboard;
    ASSERT_TRUE(clipboard.set_image(picture));
    const std::string png = xclip_out("image/png");
    EXPECT_GT(png.size(), std::size_t{8} << 20);
    auto decoded = qy::core::export_::decode_png(
        std::span(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()));
    ASSERT_TRUE(decoded) << decoded.error().to_string();
    EXPECT_EQ(*decoded, picture);

    // Our own copy read back through the server (the owner thread answers
    // the reading connection), incrementally as well.
    auto back = clipboard.image();
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, picture);
    const std::string targets = xclip_out("TARGETS");
    EXPECT_NE(targets.find("image/png"), std::string::npos) << targets;
    EXPECT_EQ(targets.find("UTF8_STRING"), std::string::npos) << targets;
}

// Another program reading the clipboard's PNG one INCR piece at a time, at
// the pace the test sets.
class SlowReader {
public:
    SlowReader() {
        m_c = xcb_connect(nullptr, nullptr);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data;
        m_window = xcb_generate_id(m_c);
        const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(m_c, XCB_COPY_FROM_PARENT, m_window, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                          &mask);
        m_clipboard = atom("CLIPBOARD");
        m_png = atom("image/png");
        m_incr = atom("INCR");
        m_property = atom("SLOW_READER");
    }
    ~SlowReader() { xcb_disconnect(m_c); }

    // Asks for the PNG; true when the owner answers with an INCR transfer.
    bool start() {
        xcb_convert_selection(m_c, m_window, m_clipboard, m_png, m_property, XCB_CURRENT_TIME);
        xcb_flush(m_c);
        if (!wait_for(XCB_SELECTION_NOTIFY)) return false;
        auto [type, bytes] = take(false);
        if (type != m_incr) return false;
        xcb_delete_property(m_c, m_window, m_property);  // asks for the first piece
        xcb_flush(m_c);
        return true;
    }
    // The next piece; empty at the end (or when the owner stops answering).
    std::string piece() {
        if (!wait_for(XCB_PROPERTY_NOTIFY)) return {};
        return take(true).second;  // deleting it asks for the next one
    }

private:
    xcb_atom_t atom(const char* name) {
        return qy::capture::platform::x11::make_atom(m_c, name).value_or(XCB_ATOM_NONE);
    }
    bool wait_for(std::uint8_t kind) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            xcb_generic_event_t* ev = xcb_poll_for_event(m_c);
            if (!ev) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the poll's period: xcb waits without a bound
                continue;
            }
            const bool hit =
                (ev->response_type & 0x7F) == kind &&
                (kind != XCB_PROPERTY_NOTIFY ||
                 (reinterpret_cast<xcb_property_notify_event_t*>(ev)->atom == m_property &&
                  reinterpret_cast<xcb_property_notify_event_t*>(ev)->state ==
                      XCB_PROPERTY_NEW_VALUE));
            std::free(ev);
            if (hit) return true;
        }
        return false;
    }
    std::pair<xcb_atom_t, std::string> take(bool remove) {
        auto* r = xcb_get_property_reply(
            m_c,
            xcb_get_property(m_c, remove, m_window, m_property, XCB_GET_PROPERTY_TYPE_ANY, 0,
                             UINT32_MAX / 4),
            nullptr);
        if (!r) return {};
        std::pair<xcb_atom_t, std::string> out{
            r->type, std::string(static_cast<const char*>(xcb_get_property_value(r)),
                                 static_cast<std::size_t>(xcb_get_property_value_length(r)))};
        std::free(r);
        xcb_flush(m_c);
        return out;
    }

    xcb_connection_t* m_c = nullptr;
    xcb_window_t m_window = 0;
    xcb_atom_t m_clipboard = 0, m_png = 0, m_incr = 0, m_property = 0;
};

TEST(Clipboard, AFreshCaptureIsOfferedAsThePngItWasReadFrom) {
    // The kept bytes go out as they are: another encoder's output (not what
    // the clipboard's own would make) arrives byte for byte.
    const RgbaImage picture = noise(301, 97, 5);
    const auto png = qy::core::export_::encode_png(picture).value();
    ASSERT_NE(png, shell::encode_clipboard_png(picture).value());
    shell::Clipboard clipboard;
    ASSERT_TRUE(clipboard.set_image(qy::core::ImageRef::with_png(picture, png)));
    const std::string got = xclip_out("image/png");
    EXPECT_EQ(got, std::string(reinterpret_cast<const char*>(png.data()), png.size()));

    // A picture that keeps none is encoded.
    ASSERT_TRUE(clipboard.set_image(qy::core::ImageRef::make(picture)));
    const std::string made = xclip_out("image/png");
    auto decoded = qy::core::export_::decode_png(
        std::span(reinterpret_cast<const std::uint8_t*>(made.data()), made.size()));
    ASSERT_TRUE(decoded) << decoded.error().to_string();
    EXPECT_EQ(*decoded, picture);
}

TEST(Clipboard, ANewPictureWhileAnotherProgramReadsTheOldOneReplacesItCleanly) {
    const RgbaImage first = noise(1400, 1000, 6), second = noise(900, 700, 7);
    shell::Clipboard clipboard;
    ASSERT_TRUE(clipboard.set_image(first));

    SlowReader reader;
    ASSERT_TRUE(reader.start()) << "a PNG of this size goes incrementally";
    std::string png = reader.piece();
    ASSERT_FALSE(png.empty());
    // The transfer under way keeps the bytes it began with; the clipboard
    // takes the new picture at once.
    ASSERT_TRUE(clipboard.set_image(second));
    for (std::string more = reader.piece(); !more.empty(); more = reader.piece()) png += more;
    auto decoded = qy::core::export_::decode_png(
        std::span(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()));
    ASSERT_TRUE(decoded) << decoded.error().to_string();
    EXPECT_EQ(*decoded, first);

    // Requests made while the new PNG is being made wait for it.
    const std::string now = xclip_out("image/png");
    decoded = qy::core::export_::decode_png(
        std::span(reinterpret_cast<const std::uint8_t*>(now.data()), now.size()));
    ASSERT_TRUE(decoded) << decoded.error().to_string();
    EXPECT_EQ(*decoded, second);

    // Two copies in a row: the second one is what other programs get.
    ASSERT_TRUE(clipboard.set_image(first));
    ASSERT_TRUE(clipboard.set_image(second));
    EXPECT_EQ(clipboard.image(), second);
}

TEST(Clipboard, LargePicturePastedIncrementallyFromAnotherProgram) {
    const RgbaImage picture = noise(1920, 1080, 3);
    const auto png = qy::core::export_::encode_png(picture).value();
    ASSERT_GT(png.size(), std::size_t{4} << 20);
    const fs::path file = scratch("large.png");
    write_file(file, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
    XclipOwner owner(file, "image/png");
    shell::Clipboard clipboard;
    auto got = until_present([&] { return clipboard.image(); });
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, picture);
}

TEST(Clipboard, TextBothWays) {
    const std::string text = "Grüße — 日本語 ✓ \"quoted\"\nsecond line";
    shell::Clipboard clipboard;
    ASSERT_TRUE(clipboard.set_text(text));
    EXPECT_EQ(xclip_out("UTF8_STRING"), text);
    EXPECT_EQ(xclip_out("text/plain;charset=utf-8"), text);
    EXPECT_EQ(clipboard.text(), text);
    // Text is not a picture.
    EXPECT_FALSE(clipboard.image().has_value());

    const fs::path file = scratch("text.txt");
    const std::string other = "from xclip: ÆØÅ 🙂";
    write_file(file, other);
    {
        XclipOwner owner(file, "UTF8_STRING");
        EXPECT_EQ(until_present([&] {
                      auto t = clipboard.text();
                      return t && *t == other ? t : std::nullopt;
                  }),
                  other);
    }
    // Bytes that are not UTF-8 arrive replaced, not dropped or passed on.
    write_file(file, "a\xff" "b\xc3");
    XclipOwner owner(file, "UTF8_STRING");
    EXPECT_EQ(until_present([&] {
                  auto t = clipboard.text();
                  return t && t->starts_with("a\xEF\xBF\xBD") ? t : std::nullopt;
              }),
              "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
}

TEST(Clipboard, PictureBeyondThePixelBudgetIsRefused) {
    // A PNG header announcing 100000 × 100000 pixels and nothing else: it is
    // refused from the header, before any pixel buffer exists.
    const RgbaImage tiny = noise(2, 2, 4);
    auto png = qy::core::export_::encode_png(tiny).value();
    const std::uint32_t side = 100000;
    for (int at : {16, 20})
        for (int b = 0; b < 4; ++b) png[at + b] = static_cast<std::uint8_t>(side >> (24 - 8 * b));
    const fs::path file = scratch("huge.png");
    write_file(file, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
    XclipOwner owner(file, "image/png");
    shell::Clipboard clipboard;
    // Wait until xclip owns the clipboard, then ask for the picture.
    ASSERT_FALSE(until_present([] {
                     auto t = cp::run({"xclip", "-selection", "clipboard", "-t", "TARGETS", "-o"});
                     return t && t->out.find("image/png") != std::string::npos ? std::optional(1)
                                                                               : std::nullopt;
                 }) == std::nullopt);
    EXPECT_FALSE(clipboard.image().has_value());
}

TEST(Clipboard, WithoutAServerWarnsOnceAndRecoversWhenOneIsThere) {
    // The binary's one log sink, whichever test installed it first.
    const qy::test::LogCapture captured;
    const std::string display = std::getenv("DISPLAY");
    ::setenv("DISPLAY", ":65000", 1);  // no server listens there
    shell::Clipboard clipboard;
    EXPECT_FALSE(clipboard.available());
    EXPECT_FALSE(clipboard.set_text("x"));
    EXPECT_FALSE(clipboard.set_image(noise(4, 4, 5)));
    EXPECT_FALSE(clipboard.text().has_value());
    EXPECT_FALSE(clipboard.image().has_value());

    ::setenv("DISPLAY", display.c_str(), 1);
    EXPECT_TRUE(clipboard.set_text("back"));
    EXPECT_TRUE(clipboard.available());
    EXPECT_EQ(xclip_out("UTF8_STRING"), "back");

    const std::string log = captured.text();
    std::size_t count = 0;
    for (std::size_t at = log.find("clipboard unavailable: "); at != std::string::npos;
         at = log.find("clipboard unavailable: ", at + 1))
        ++count;
    EXPECT_EQ(count, 1u) << log;
    EXPECT_NE(log.find("WARN"), std::string::npos) << log;
    EXPECT_NE(log.find(":65000"), std::string::npos) << log;
}

}  // namespace

// The Wayland backend against a real headless sway: monitors from wl_output
// and xdg-output, pixel-exact screen copies, region grabs that never touch
// X11, the portal path, and compositors that hang or die mid-capture.

#include "capture/platform/session.hpp"
#include "capture/platform/wayland/wayland_backend.hpp"
#include "capture/screen/monitors.hpp"
#include "capture/screen/region_grabber.hpp"
#include "capture/screen/windows.hpp"
#include "capture/wayland/wayland_fixtures.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <future>

namespace {

using namespace qy;
using namespace qy::capture;
using qy::test::wayland::OwnSway;
using qy::test::wayland::pattern_mismatch;
using qy::test::wayland::PatternClient;

// Before main, while no thread reads the environment: point the process at
// the test compositor and away from any X server.
const bool g_environment = [] {
    if (const char* d = std::getenv("QY_TEST_WAYLAND_DISPLAY")) {
        setenv("WAYLAND_DISPLAY", d, 1);
        unsetenv("DISPLAY");
        unsetenv("XDG_SESSION_TYPE");
    }
    return true;
}();

// The test compositor's outputs as monitors() must list them.
const MonitorInfo k_left{0, "HEADLESS-1", 0, 0, 1280, 720, 1.0f, true};
const MonitorInfo k_right{0, "HEADLESS-2", 1280, 0, 640, 360, 2.0f, false};

TEST(WaylandSession, DetectedAndListsOutputsWithGeometryAndScale) {
    QY_REQUIRE_SWAY();
    EXPECT_TRUE(platform::is_wayland());
    auto list = screen::monitors();
    ASSERT_TRUE(list) << list.error().to_string();
    ASSERT_EQ(list->size(), 2u);
    const MonitorInfo* want[] = {&k_left, &k_right};
    for (std::size_t i = 0; i < 2; ++i) {
        MonitorInfo got = (*list)[i];
        EXPECT_NE(got.id, 0u);
        got.id = 0;
        EXPECT_EQ(got, *want[i]) << "monitor " << i << ": " << got.name << " " << got.x << ","
                                 << got.y << " " << got.width << "x" << got.height << " @"
                                 << got.scale;
    }
    EXPECT_NE((*list)[0].id, (*list)[1].id);
    EXPECT_FLOAT_EQ(platform::global_scale(), 1.0f);
}

// swaymsg against the test compositor; false when it fails.
bool swaymsg(const std::string& command) {
    const char* ipc = std::getenv("QY_TEST_WAYLAND_IPC");
    if (!ipc) return false;
    const std::string line = "timeout 10 swaymsg -s '" + std::string(ipc) + "' " + command + " >/dev/null";
    return std::system(line.c_str()) == 0;
}

TEST(WaylandSession, MonitorListFollowsAScaleChange) {
    QY_REQUIRE_SWAY();
    if (!std::getenv("QY_TEST_WAYLAND_IPC")) GTEST_SKIP() << "QY_TEST_WAYLAND_IPC is unset";
    // The calling thread's connection is already open from listing before.
    ASSERT_TRUE(screen::monitors());
    ASSERT_TRUE(swaymsg("output HEADLESS-2 scale 1"));
    auto changed = screen::monitors();
    const bool restored = swaymsg("output HEADLESS-2 scale 2");
    ASSERT_TRUE(changed) << changed.error().to_string();
    ASSERT_EQ(changed->size(), 2u);
    EXPECT_EQ((*changed)[1].width, 1280u);
    EXPECT_FLOAT_EQ((*changed)[1].scale, 1.0f);
    ASSERT_TRUE(restored);
    auto back = screen::monitors();
    ASSERT_TRUE(back);
    EXPECT_EQ((*back)[1].width, 640u);
    EXPECT_FLOAT_EQ((*back)[1].scale, 2.0f);
}

TEST(WaylandSession, WindowListFallsBackToNothingWithoutXWayland) {
    QY_REQUIRE_SWAY();
    PatternClient client(0, 1);
    ASSERT_TRUE(client.ready());
    // Wayland lists no windows to clients, and there is no X server to walk.
    auto list = screen::windows();
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->empty());
}

TEST(WaylandScreencopy, EveryOutputIsGrabbedPixelExact) {
    QY_REQUIRE_SWAY();
    PatternClient left(0, 1), right(1, 2);
    ASSERT_TRUE(left.ready() && right.ready());
    EXPECT_EQ(left.width, 1280u);
    EXPECT_EQ(right.width, 1280u);  // 640 logical at scale 2

    auto all = screen::capture_all();
    ASSERT_TRUE(all) << all.error().to_string();
    ASSERT_EQ(all->size(), 2u);
    for (const auto& [m, img] : *all) {
        SCOPED_TRACE(m.name);
        EXPECT_EQ(img.width(), 1280u);
        EXPECT_EQ(img.height(), 720u);
        EXPECT_EQ(pattern_mismatch(img, 0, 0), "");
    }
    // The same picture when asked for one monitor, again and again (the
    // shared buffer is reused between copies).
    for (int i = 0; i < 3; ++i) {
        auto one = screen::capture_monitor((*all)[1].first.id);
        ASSERT_TRUE(one) << one.error().to_string();
        EXPECT_EQ(pattern_mismatch(*one, 0, 0), "");
    }
}

// A listening X11 socket that counts who connects and hangs up on them, so a
// stray X11 connection fails fast instead of waiting for a server.
class XTrap {
public:
    XTrap() {
        m_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        for (int n = 700 + getpid() % 200; n < 1000 && display.empty(); ++n) {
            sockaddr_un a{};
            a.sun_family = AF_UNIX;
            // Linux xcb tries the abstract name first.
            const std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
            std::memcpy(a.sun_path + 1, path.data(), path.size());
            const socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
            if (bind(m_fd, reinterpret_cast<sockaddr*>(&a), len) == 0 && listen(m_fd, 8) == 0)
                display = ":" + std::to_string(n);
        }
        m_thread = std::thread([this] {
            while (true) {
                const int c = accept(m_fd, nullptr, nullptr);
                if (c < 0 || m_stop) return;
                ++connections;
                close(c);
            }
        });
    }
    ~XTrap() {
        m_stop = true;
        shutdown(m_fd, SHUT_RDWR);
        m_thread.join();
        close(m_fd);
    }
    std::string display;
    std::atomic<int> connections{0};

private:
    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

TEST(WaylandRegionGrabber, UsesFullCaptureAndCropAndNoX11) {
    QY_REQUIRE_SWAY();
    PatternClient right(1, 2);
    ASSERT_TRUE(right.ready());
    ASSERT_EQ(std::getenv("DISPLAY"), nullptr);

    // A region reaching past the scale-2 output's right edge: clipped to it,
    // then cropped at the picture's own scale.
    auto g = screen::RegionGrabber::create({1300, 10, 700, 50});
    ASSERT_TRUE(g) << g.error().to_string();
    EXPECT_EQ(g->monitor().name, "HEADLESS-2");
    EXPECT_EQ(g->rect(), (core::IRect{1300, 10, 620, 50}));
    EXPECT_EQ(g->physical(), (core::IRect{40, 20, 1240, 100}));
    EXPECT_FALSE(g->x11_rect().has_value());
    EXPECT_TRUE(g->region_capture_off());
    for (int i = 0; i < 2; ++i) {
        auto img = g->grab();
        ASSERT_TRUE(img) << img.error().to_string();
        EXPECT_EQ(img->width(), 1240u);
        EXPECT_EQ(img->height(), 100u);
        EXPECT_EQ(pattern_mismatch(*img, 40, 20), "");
    }
}

TEST(WaylandRegionGrabber, OpensNoX11ConnectionEvenWithAnXServerNamed) {
    QY_REQUIRE_SWAY();
    PatternClient left(0, 1);
    ASSERT_TRUE(left.ready());
    XTrap trap;
    ASSERT_FALSE(trap.display.empty());
    setenv("DISPLAY", trap.display.c_str(), 1);
    auto g = screen::RegionGrabber::create({5, 6, 30, 20});
    std::optional<Result<core::RgbaImage>> img;
    if (g) img = g->grab();
    auto one = screen::capture_region({100, 100, 10, 10});
    unsetenv("DISPLAY");
    ASSERT_TRUE(g) << g.error().to_string();
    ASSERT_TRUE(*img) << (*img).error().to_string();
    EXPECT_EQ(pattern_mismatch(**img, 5, 6), "");
    ASSERT_TRUE(one) << one.error().to_string();
    EXPECT_EQ(pattern_mismatch(*one, 100, 100), "");
    EXPECT_EQ(trap.connections.load(), 0);
}

TEST(WaylandPortal, GivesTheSamePictureAsScreencopy) {
    QY_REQUIRE_SWAY();
    const char* bus = std::getenv("QY_TEST_WAYLAND_BUS");
    if (!bus)
        GTEST_SKIP() << "no screenshot portal: scripts/test.sh starts xdg-desktop-portal and "
                        "xdg-desktop-portal-wlr when they are installed";
    setenv("DBUS_SESSION_BUS_ADDRESS", bus, 1);
    PatternClient left(0, 1), right(1, 2);
    ASSERT_TRUE(left.ready() && right.ready());
    platform::wayland::WaylandBackend copy, portal(platform::wayland::Screencopy::Refuse);
    auto monitors = screen::all_monitors(copy);
    ASSERT_TRUE(monitors);
    for (const auto& [handle, m] : *monitors) {
        SCOPED_TRACE(m.name);
        auto a = copy.capture_monitor(handle);
        auto b = portal.capture_monitor(handle);
        ASSERT_TRUE(a) << a.error().to_string();
        ASSERT_TRUE(b) << b.error().to_string();
        EXPECT_EQ(b->width(), a->width());
        EXPECT_EQ(b->height(), a->height());
        // The portal's desktop picture is at the largest scale: outputs at it
        // come back pixel for pixel, smaller ones resampled by the portal.
        if (m.scale != 2.0f) continue;
        EXPECT_EQ(pattern_mismatch(*b, 0, 0), "");
        auto g = screen::RegionGrabber::create({m.x + 10, m.y + 10, 40, 30},
                                               std::make_unique<platform::wayland::WaylandBackend>(
                                                   platform::wayland::Screencopy::Refuse),
                                               screen::FastPath::Off);
        ASSERT_TRUE(g);
        auto crop = g->grab();
        ASSERT_TRUE(crop) << crop.error().to_string();
        EXPECT_EQ(crop->width(), static_cast<std::uint32_t>(40 * m.scale));
        EXPECT_EQ(pattern_mismatch(*crop, static_cast<std::uint32_t>(10 * m.scale),
                                   static_cast<std::uint32_t>(10 * m.scale)),
                  "");
    }
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

// A backend on a compositor of the test's own; the process's WAYLAND_DISPLAY
// is pointed at it only while connecting.
std::unique_ptr<platform::wayland::WaylandBackend> backend_on(
    const OwnSway& sway, std::chrono::milliseconds timeout) {
    auto b = std::make_unique<platform::wayland::WaylandBackend>(
        platform::wayland::Screencopy::Use, timeout);
    const std::string old = std::getenv("WAYLAND_DISPLAY") ? std::getenv("WAYLAND_DISPLAY") : "";
    setenv("WAYLAND_DISPLAY", sway.socket().c_str(), 1);
    auto list = b->list_monitors();  // connects
    setenv("WAYLAND_DISPLAY", old.c_str(), 1);
    if (!list || list->empty()) return nullptr;
    return b;
}

TEST(WaylandFailure, CompositorKilledDuringCapturesGivesAnError) {
    QY_REQUIRE_SWAY();
    OwnSway sway("1920x1080");
    if (!sway.ready()) GTEST_SKIP() << "cannot start a compositor of our own";
    auto backend = backend_on(sway, std::chrono::seconds(10));
    ASSERT_TRUE(backend);
    const auto handle = backend->list_monitors()->front();
    ASSERT_TRUE(backend->capture_monitor(handle));

    // Captures run back to back on a worker until one fails; the compositor
    // is killed under them.
    std::atomic<int> done{0};
    auto worker = std::async(std::launch::async, [&]() -> std::string {
        while (true) {
            auto img = backend->capture_monitor(handle);
            if (!img) return img.error().to_string();
            ++done;
        }
    });
    while (done.load() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the poll's period: the grabbing threads
    sway.signal(SIGKILL);
    ASSERT_EQ(worker.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "a capture hangs on a dead compositor";
    EXPECT_NE(worker.get().find("Wayland connection was lost"), std::string::npos);
    // Later calls try to connect again and fail too, without crashing.
    const std::string old = std::getenv("WAYLAND_DISPLAY");
    setenv("WAYLAND_DISPLAY", sway.socket().c_str(), 1);
    EXPECT_FALSE(backend->capture_monitor(handle));
    EXPECT_FALSE(backend->list_monitors());
    setenv("WAYLAND_DISPLAY", old.c_str(), 1);
}

TEST(WaylandFailure, CompositorThatStopsAnsweringTimesOut) {
    QY_REQUIRE_SWAY();
    OwnSway sway;
    if (!sway.ready()) GTEST_SKIP() << "cannot start a compositor of our own";
    // A new compositor on a loaded machine may take longer than 300 ms to
    // list its outputs; what is tested is a capture that gets no answer.
    std::unique_ptr<platform::wayland::WaylandBackend> backend;
    for (int attempt = 0; attempt < 20 && !backend; ++attempt)
        backend = backend_on(sway, std::chrono::milliseconds(300));
    ASSERT_TRUE(backend);
    const auto handle = backend->list_monitors()->front();
    sway.signal(SIGSTOP);
    auto img = backend->capture_monitor(handle);
    sway.signal(SIGCONT);
    ASSERT_FALSE(img);
    EXPECT_NE(img.error().to_string().find("did not answer within 300 ms"), std::string::npos)
        << img.error().to_string();
}

TEST(WaylandFailure, NoCompositorGivesTheMonitorListError) {
    QY_REQUIRE_SWAY();
    const std::string old = std::getenv("WAYLAND_DISPLAY");
    setenv("WAYLAND_DISPLAY", "/nonexistent/wayland-9", 1);
    platform::wayland::WaylandBackend backend;
    auto list = screen::all_monitors(backend);
    setenv("WAYLAND_DISPLAY", old.c_str(), 1);
    ASSERT_FALSE(list);
    EXPECT_TRUE(list.error().to_string().starts_with(
        "cannot enumerate monitors: cannot connect to the Wayland compositor"))
        << list.error().to_string();
}

}  // namespace

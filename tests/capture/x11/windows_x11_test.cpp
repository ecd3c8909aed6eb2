// The window list of a real X server: the tree walk of a bare server, the
// window manager's list under openbox, and what bad input from clients must
// not break.

#include "capture/platform/x11/fallback_windows.hpp"
#include "capture/platform/x11/x11_backend.hpp"
#include "capture/screen/windows.hpp"
#include "x11_fixtures.hpp"

#include <algorithm>

namespace qy::capture::test {
namespace {

const WindowInfo* find(const std::vector<WindowInfo>& list, std::uint32_t id) {
    for (const auto& w : list)
        if (w.id == id) return &w;
    return nullptr;
}

std::vector<std::uint32_t> order_of(const std::vector<WindowInfo>& list,
                                    const std::vector<std::uint32_t>& ids) {
    std::vector<std::uint32_t> out;
    for (const auto& w : list)
        if (std::find(ids.begin(), ids.end(), w.id) != ids.end()) out.push_back(w.id);
    return out;
}

// The fixture windows of the listing tests, bottom to top as they are made.
std::vector<std::string> listing_windows() {
    return {"--window", "10", "10", "300", "200", "--net-name", "Ünïcode title", "--wm-name",
            "plain", "--class", "term", "Term", "--pid", "4001",
            "--window", "100", "50", "300", "200", "--wm-name", "Only WM_NAME", "--trailing-nuls",
            "--class-raw", "noNulHere",
            "--window", "150", "100", "200", "200", "--override", "--net-name", "tooltip",
            "--window", "600", "100", "200", "200", "--unmapped", "--net-name", "hidden",
            "--window", "200", "150", "120", "90", "--net-name", "Top", "--pid", "4003"};
}

TEST(X11Windows, BareServerIsListedByTheTreeWalkFrontToBack) {
    auto client = start_client(listing_windows());
    ASSERT_TRUE(client);
    const auto& id = client->ids;  // [named, wm-name, override, unmapped, top]

    // No window manager: the backend's list fails and the walk runs.
    platform::x11::X11Backend b;
    EXPECT_FALSE(b.list_windows());
    auto list = QY_MUST(screen::windows(b));
    EXPECT_EQ(order_of(list, id), (std::vector<std::uint32_t>{id[4], id[1], id[0]}));

    const WindowInfo* top = find(list, id[4]);
    ASSERT_TRUE(top);
    EXPECT_EQ(top->title, "Top");
    EXPECT_EQ(top->pid, 4003u);
    EXPECT_EQ(top->app_name, "");
    EXPECT_EQ(top->rect(), (core::IRect{200, 150, 120, 90}));
    EXPECT_TRUE(top->monitor);
    const WindowInfo* plain = find(list, id[1]);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->title, "Only WM_NAME");
    EXPECT_EQ(plain->app_name, "");
    EXPECT_EQ(plain->pid, 0u);
    const WindowInfo* named = find(list, id[0]);
    ASSERT_TRUE(named);
    EXPECT_EQ(named->title, "Ünïcode title");
    EXPECT_EQ(named->app_name, "Term");
    EXPECT_EQ(named->pid, 4001u);
    // Ranks count every root child: front-most has the largest.
    EXPECT_GT(top->z_order, plain->z_order);
    EXPECT_GT(plain->z_order, named->z_order);

    // Points covered by several windows give the front-most, or the one
    // behind when its process is excluded.
    EXPECT_EQ(screen::window_at(list, 250, 180, std::nullopt)->id, id[4]);
    EXPECT_EQ(screen::window_at(list, 250, 180, 4003u)->id, id[1]);
    EXPECT_EQ(screen::window_at(list, 20, 20, std::nullopt)->id, id[0]);
    // The override-redirect window is not a target.
    EXPECT_EQ(screen::window_at(list, 160, 110, std::nullopt)->id, id[1]);
    // Without a window manager nothing has the focus: the front-most foreign window.
    auto front = screen::frontmost_window(b, static_cast<std::uint32_t>(getpid()));
    ASSERT_TRUE(front);
    EXPECT_EQ(front->id, list.front().id);
    auto without = QY_MUST(screen::windows_excluding_pid(4003));
    EXPECT_FALSE(find(without, id[4]));
    EXPECT_TRUE(find(without, id[1]));
}

TEST(X11Windows, BadPropertiesNeverStopTheListing) {
    auto client = start_client({"--window", "10", "10", "100", "100", "--huge-title", "1048576",
                                "--pid", "77",
                                "--window", "20", "20", "100", "100", "--wrong-types",
                                "--window", "30", "30", "100", "100", "--net-name", "after"});
    ASSERT_TRUE(client);
    const auto raw = platform::x11::fallback_windows();
    auto by_id = [&](std::uint32_t id) -> const platform::x11::RawWindow* {
        for (const auto& w : raw)
            if (w.id == id) return &w;
        return nullptr;
    };
    const auto* huge = by_id(client->ids[0]);
    ASSERT_TRUE(huge);
    // At most 1024 units are read: the title stops at 4096 bytes.
    EXPECT_EQ(huge->title, std::string(4096, 'a'));
    EXPECT_EQ(huge->pid, 77u);
    const auto* wrong = by_id(client->ids[1]);
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->pid, 0u);  // a STRING where a CARDINAL belongs
    // Eight bytes of invalid UTF-8 come out as replacement characters, never as raw bytes.
    EXPECT_FALSE(wrong->title.empty());
    EXPECT_EQ(wrong->title.find('\xff'), std::string::npos);
    ASSERT_TRUE(by_id(client->ids[2]));
    EXPECT_EQ(by_id(client->ids[2])->title, "after");
}

TEST(X11Windows, WindowsVanishingDuringTheWalkAreSkipped) {
    auto steady = start_client({"--window", "400", "400", "60", "60", "--net-name", "steady"});
    ASSERT_TRUE(steady);
    auto churn = start_client({"--window", "0", "0", "10", "10", "--churn"});
    ASSERT_TRUE(churn);
    platform::x11::X11Backend b;
    for (int i = 0; i < 40; ++i) {
        auto list = QY_MUST(screen::windows(b));
        const WindowInfo* w = find(list, steady->ids[0]);
        ASSERT_TRUE(w) << "walk " << i;
        EXPECT_EQ(w->title, "steady");
    }
}

// [SECTION] Under a window manager

class OpenboxTest : public testing::Test {
protected:
    void SetUp() override {
        if (run({"sh", "-c", "command -v openbox >/dev/null"}) != 0)
            GTEST_SKIP() << "openbox is not installed: the window-manager listing is not tested";
        server = start_xvfb();
        ASSERT_TRUE(server) << "cannot start a private Xvfb";
        scope.emplace(server->display);
    }
    void TearDown() override {
        wm.reset();
        scope.reset();
        server.reset();
    }
    // The client's windows exist before the manager starts: a manager takes
    // over the windows it finds when it starts, while one mapped during its
    // start-up can slip past it and stay unmanaged.
    std::optional<Client> start_manager_after(const std::vector<std::string>& windows) {
        auto client = start_client(windows);
        if (client) wm = Child::spawn({"openbox", "--sm-disable"});
        platform::x11::X11Backend probe;
        if (!wm || !eventually([&] { return probe.list_windows().has_value(); })) return std::nullopt;
        return client;
    }
    std::optional<PrivateServer> server;
    std::optional<DisplayScope> scope;
    std::optional<Child> wm;
};

TEST_F(OpenboxTest, ManagerListGivesStackingTitlesPidsAndFocus) {
    auto client = start_manager_after(listing_windows());
    ASSERT_TRUE(client);
    const auto& id = client->ids;
    platform::x11::X11Backend b;
    platform::set_backend_override(&b);
    std::vector<WindowInfo> list;
    ASSERT_TRUE(eventually([&] {
        list = screen::windows(b).value_or(std::vector<WindowInfo>{});
        return order_of(list, id).size() == 3;
    })) << "openbox did not manage the three windows";
    // The manager's list holds managed clients only, front-most first.
    EXPECT_EQ(order_of(list, id), (std::vector<std::uint32_t>{id[4], id[1], id[0]}));
    EXPECT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].z_order, 3u);
    EXPECT_EQ(list[2].z_order, 1u);
    EXPECT_EQ(find(list, id[4])->title, "Top");
    EXPECT_EQ(find(list, id[0])->title, "Ünïcode title");
    EXPECT_EQ(find(list, id[0])->app_name, "Term");
    EXPECT_EQ(find(list, id[0])->pid, 4001u);
    EXPECT_EQ(find(list, id[1])->title, "Only WM_NAME");
    EXPECT_EQ(find(list, id[1])->pid, 0u);
    // Client areas, not frames: the top window keeps its size.
    EXPECT_EQ(find(list, id[4])->width, 120u);
    EXPECT_EQ(find(list, id[4])->height, 90u);

    // openbox focuses what it maps last: ask it to focus the bottom one.
    ASSERT_EQ(run({"xdotool", "windowactivate", "--sync", std::to_string(id[0])}), 0);
    ASSERT_TRUE(eventually([&] {
        auto f = screen::frontmost_window(b, 0);
        return f && f->id == id[0];
    }));
    // With that pid excluded, the next window has no focus: the front-most foreign.
    auto other = screen::frontmost_window(b, 4001);
    ASSERT_TRUE(other);
    // Activating raised the bottom window; behind it the top one comes next.
    EXPECT_EQ(other->id, id[4]);

    // A minimised window leaves the list.
    ASSERT_EQ(run({"xdotool", "windowminimize", "--sync", std::to_string(id[1])}), 0);
    ASSERT_TRUE(eventually([&] { return !find(QY_MUST(screen::windows(b)), id[1]); }));
    EXPECT_TRUE(find(QY_MUST(screen::windows(b)), id[0]));
}

TEST_F(OpenboxTest, ListAfterTheManagerExitsFallsBackToTheWalk) {
    auto client = start_manager_after({"--window", "10", "10", "200", "100", "--net-name", "left over"});
    ASSERT_TRUE(client);
    platform::x11::X11Backend b;
    ASSERT_TRUE(eventually([&] { return find(screen::windows(b).value_or(std::vector<WindowInfo>{}), client->ids[0]); }));
    wm.reset();
    // A stale list on the root must not be trusted once its manager is gone.
    ASSERT_TRUE(eventually([&] { return !b.list_windows().has_value(); }));
    auto list = QY_MUST(screen::windows(b));
    const WindowInfo* w = find(list, client->ids[0]);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->title, "left over");
}

}  // namespace
}  // namespace qy::capture::test

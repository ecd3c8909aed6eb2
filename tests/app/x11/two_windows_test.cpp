// Two native windows at once: each has its own ImGui context, and a click
// the X server delivers to one reaches only that one.

#include "test_apps.hpp"

#include <imgui.h>

namespace qy::app::test {
namespace {

TEST(TwoWindows, RealClickReachesOnlyTheWindowUnderThePointer) {
    auto h = make_harness();
    ASSERT_TRUE(h);
    frame::WindowId first_id = 0, second_id = 0;
    ScriptedApp* first = open_scripted(*h, small_window("first", 1450, 0), &first_id);
    ScriptedApp* second = open_scripted(*h, small_window("second", 1450, 400), &second_id);
    ASSERT_TRUE(first && second);
    EXPECT_NE(h->imgui(first_id), h->imgui(second_id));

    int clicks[2] = {0, 0};
    ImGuiContext* seen[2] = {nullptr, nullptr};
    auto button_ui = [&](int i) {
        return [&, i](frame::Context&) {
            seen[i] = ImGui::GetCurrentContext();
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(400, 300));
            ImGui::Begin("body", nullptr, ImGuiWindowFlags_NoDecoration);
            ImGui::SetCursorPos(ImVec2(50, 50));
            if (ImGui::Button("Press", ImVec2(100, 40))) ++clicks[i];
            frame::note_item("Press");
            ImGui::End();
        };
    };
    first->on_ui = button_ui(0);
    second->on_ui = button_ui(1);
    h->draw(2);
    EXPECT_EQ(seen[0], h->imgui(first_id));
    EXPECT_EQ(seen[1], h->imgui(second_id));

    // Placed apart from the other tests' windows, which may be open at the
    // same time on the shared display. Both buttons sit at the same place inside their windows;
    // only the screen position tells them apart.
    auto item = h->find(second_id, "Press");
    ASSERT_TRUE(item);
    auto [sx, sy] = h->screen_position(second_id);
    const int x = sx + static_cast<int>(item->box.x + item->box.w / 2);
    const int y = sy + static_cast<int>(item->box.y + item->box.h / 2);
    ASSERT_TRUE(h->x_click(x, y).has_value());
    EXPECT_EQ(clicks[1], 1);
    EXPECT_EQ(clicks[0], 0);

    auto [fx, fy] = h->screen_position(first_id);
    ASSERT_TRUE(h->x_click(fx + x - sx, fy + y - sy).has_value());
    EXPECT_EQ(clicks[0], 1);
    EXPECT_EQ(clicks[1], 1);
}

}  // namespace
}  // namespace qy::app::test

// The sidebar card's context menu as a user sees it: its entries sit inside
// the menu's padding, the last one included.

#include "app_fixture.hpp"
#include "core/library/store.hpp"

#include <imgui_internal.h>

namespace qy::app::test {
namespace {

// Stores a document in the library, opens it as a tab, right-clicks its sidebar card and compares
// the entries' boxes with the popup window's own rectangle. Each step needs the frames drawn after
// it, since the card and the menu can be found only once they have been laid out.
TEST(SidebarCardMenu, EntriesSitInsideTheMenusPadding) {
    AppRun run;
    ASSERT_TRUE(run.start());
    run.frame(2);
    core::library::Library* store = run.app->model.library->store();
    ASSERT_NE(store, nullptr);
    auto id = store->add_document(core::Document::create(solid(120, 80, {40, 160, 90, 255})));
    ASSERT_TRUE(id);
    run.app->model.tabs.open_library_item(*id, model::Tabs::Show::Now);
    run.frame(3);
    auto card = run.h->find(run.id, "card:0");
    ASSERT_TRUE(card);
    // Aims at the middle of the card's width, 8 above its bottom edge.
    run.h->click(run.id, card->box.x + card->box.w / 2, card->box.bottom() - 8,
                 frame::PointerButton::Secondary);
    run.frame(3);
    // The picture is only for looking at: a failed screenshot or write does not fail the test.
    if (auto shot = run.h->screenshot(run.id))
        (void)frame::write_png(*shot, std::filesystem::path(QY_BUILD_DIR) / "sidebar_card_menu_padding.png");

    ImGuiContext* ctx = run.h->imgui(run.id);
    ASSERT_NE(ctx, nullptr);
    ASSERT_FALSE(ctx->OpenPopupStack.empty());
    // The back of the stack is the innermost open popup.
    const ImGuiWindow* menu = ctx->OpenPopupStack.back().Window;
    ASSERT_NE(menu, nullptr);
    const ImVec2 lo = menu->Pos, hi(menu->Pos.x + menu->Size.x, menu->Pos.y + menu->Size.y);
    const auto first = run.h->find(run.id, "Open");
    const auto last = run.h->find(run.id, "Close");
    ASSERT_TRUE(first);
    ASSERT_TRUE(last);
    EXPECT_GE(first->box.x, lo.x + 6) << "entries start clear of the left edge";
    EXPECT_GE(first->box.y, lo.y + 4);
    EXPECT_LE(last->box.bottom(), hi.y - 4) << "the last entry is not cut by the bottom edge";
}

}  // namespace
}  // namespace qy::app::test

// The command table through the model without a window: every command of
// the table runs its own handler, a command not built yet says so in a
// toast naming it, and the menu commands that start something do it.

#include "app/model_run.hpp"
#include "app/vocabulary/commands.hpp"

#include <type_traits>
#include <utility>

namespace qy::app::test {
namespace {

using namespace model;
namespace v = vocabulary;

core::Document doc_with_objects(int objects) {
    auto d = core::Document::create(solid(40, 30, {200, 10, 10, 255}));
    for (int i = 0; i < objects; ++i) d.add_object(box_object({float(2 + 10 * i), 2, 6, 6}));
    return d;
}

// Commands that would reach a device or another program of this machine
// (the camera, the printer), or leave a recogniser running past the run;
// their handlers are exercised where those are.
bool reaches_outside(std::size_t index) {
    return index == v::command_index<action::WebcamPhoto>() ||
           index == v::command_index<action::GrabText>() ||
           index == v::command_index<action::Print>() ||
           index == v::command_index<action::Share>();
}

TEST(CommandTable, EveryCommandRunsItsHandlerAndUnbuiltOnesSaySo) {
    std::size_t unbuilt = 0;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        auto one = [&]<std::size_t N>(std::integral_constant<std::size_t, N>) {
            using T = std::variant_alternative_t<N, v::ActionVariant>;
            if constexpr (std::is_default_constructible_v<T>) {
                if (reaches_outside(N)) return;
                const v::Command& row = v::commands()[N];
                SCOPED_TRACE("command " + std::to_string(N) + " " + std::string(row.label));
                ModelRun r;
                ASSERT_TRUE(r.start());
                r.open(doc_with_objects(2));
                r.app->toasts.clear();
                r.run(v::Action(std::in_place_index<N>));
                bool said = false;
                for (const auto& t : r.app->toasts)
                    said = said || t.text.find("is not available yet") != std::string::npos;
                if (row.built) {
                    EXPECT_FALSE(said);
                    return;
                }
                ++unbuilt;
                ASSERT_FALSE(r.app->toasts.empty());
                EXPECT_EQ(r.app->toasts.back().text, v::not_available_text(row));
            }
        };
        (one(std::integral_constant<std::size_t, I>{}), ...);
    }(std::make_index_sequence<std::variant_size_v<v::ActionVariant>>{});
    EXPECT_EQ(unbuilt, 0u);

    // Preferences opens on its General tab.
    ModelRun r;
    ASSERT_TRUE(r.start());
    r.run(action::Preferences{});
    ASSERT_TRUE(r.app->dialog);
    const auto* prefs = std::get_if<vocabulary::dialog::Preferences>(&*r.app->dialog);
    ASSERT_TRUE(prefs);
    EXPECT_EQ(prefs->tab, 0);
    EXPECT_TRUE(r.app->toasts.empty());
}

TEST(CommandTable, CropStartsTheFrameWhenNothingIsFramedAndCropsWhenSomethingIs) {
    ModelRun r;
    ASSERT_TRUE(r.start());
    auto& e = r.open(doc_with_objects(0));
    r.app->tool = core::Tool::Arrow;
    r.run(action::Crop{});
    EXPECT_EQ(r.app->tool, core::Tool::Crop) << "as the toolbar's crop button does";
    EXPECT_EQ(e.document.base.width(), 40u);

    e.crop = core::Rect{5, 5, 20, 10};
    r.run(action::Crop{});
    EXPECT_EQ(e.document.base.width(), 20u);
    EXPECT_EQ(e.document.base.height(), 10u);
    EXPECT_EQ(r.app->tool, core::Tool::Pointer) << "the crop hands the tool back";
}

TEST(CommandTable, FlattenSaysHowToGetTheAnnotationsBack) {
    ModelRun r;
    ASSERT_TRUE(r.start());
    auto& e = r.open(doc_with_objects(2));
    r.run(action::Flatten{});
    EXPECT_TRUE(e.document.objects.empty());
    ASSERT_FALSE(r.app->toasts.empty());
    EXPECT_EQ(r.app->toasts.back().text, "Flattened \u2014 Ctrl+Z to undo");
    r.run(action::Undo{});
    EXPECT_EQ(e.document.objects.size(), 2u) << "Flatten is one undo step";

    // A second Flatten (a held key repeats) with nothing left takes no undo
    // step, so one Ctrl+Z still brings the annotations back.
    r.run(action::Flatten{});
    r.run(action::Flatten{});
    r.run(action::FlattenAll{});
    r.run(action::Undo{});
    EXPECT_EQ(e.document.objects.size(), 2u);

    // Nothing to flatten: nothing to say.
    auto& empty = r.open(doc_with_objects(0));
    r.app->toasts.clear();
    r.run(action::Flatten{});
    EXPECT_TRUE(r.app->toasts.empty());
    EXPECT_TRUE(empty.document.history().undo.empty());
}

}  // namespace
}  // namespace qy::app::test

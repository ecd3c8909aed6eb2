// The canvas menu's entries for each kind of selection, read from the menu
// data: which are shown, which are greyed, what they push.

#include "app/editor/context_menu.hpp"
#include "app/editor/editor_doc.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qy::app::editor {
namespace {

namespace a = vocabulary::action;
using vocabulary::MenuEntry;

// The rectangle covers 10 to 40 on both axes, so the pointer position (20, 20) used by the
// right-click test falls inside it.
core::Object shape() {
    core::ShapeObj s;
    s.rect = {10, 10, 30, 30};
    s.fill = core::Paint(core::SolidPaint{core::Color{255, 0, 0, 255}});
    core::Object o;
    o.kind = s;
    return o;
}

// The heads vary because they decide whether the style entries name the line tool or the arrow
// tool. The segment from (50, 50) to (90, 60) stays clear of the shape and the picture.
core::Object arrow(core::ArrowHead start, core::ArrowHead end) {
    core::ArrowObj k;
    k.start = {50, 50};
    k.end = {90, 60};
    k.start_head = start;
    k.end_head = end;
    core::Object o;
    o.kind = k;
    return o;
}

// Covers x 100 to 120 and y 10 to 30, clear of the other objects. For this kind the menu offers
// Lock but no style entries.
core::Object picture() {
    core::ImageObj k;
    k.rect = {100, 10, 20, 20};
    k.image = core::ImageRef::make(QY_MUST(core::RgbaImage::create(20, 20)));
    core::Object o;
    o.kind = std::move(k);
    return o;
}

// "label" for an enabled entry, "(label)" for a greyed one, "-" for a separator.
std::vector<std::string> shown(const std::vector<MenuEntry>& entries) {
    // Only the top level is listed. The children of Arrange and Align do not appear here;
    // EntriesPushTheirCommands looks at those.
    std::vector<std::string> out;
    for (const MenuEntry& e : entries)
        out.push_back(e.kind == MenuEntry::Kind::Separator ? "-" : e.enabled ? e.label : "(" + e.label + ")");
    return out;
}

// Searches the top level only and returns the first match, or null when no label fits. The result
// points into the caller's vector, so that vector must stay alive and unchanged while the entry is
// in use.
const MenuEntry* find(const std::vector<MenuEntry>& entries, std::string_view label) {
    for (const MenuEntry& e : entries)
        if (e.label == label) return &e;
    return nullptr;
}

// The tests rely on this size: the pixel selection is built for 200 × 100, and (180, 90) must be
// on the canvas but off every object.
core::Document blank() { return core::Document::create(QY_MUST(core::RgbaImage::create(200, 100))); }

// The tests index ids by the order of insertion: 0 is the shape, 1 the arrow without heads, 2 the
// arrow with an open end head, 3 the picture. A new object should go last, or those indices shift.
struct Scene {
    EditorDoc doc{blank()};
    std::vector<std::uint64_t> ids;
    Scene() {
        ids.push_back(doc.document.add_object(shape()));
        ids.push_back(doc.document.add_object(arrow(core::ArrowHead::None, core::ArrowHead::None)));
        ids.push_back(doc.document.add_object(arrow(core::ArrowHead::None, core::ArrowHead::Open)));
        ids.push_back(doc.document.add_object(picture()));
    }
};

// These entries are enabled as soon as an object is selected, and a locked object does not grey
// them.
const std::vector<std::string> k_head = {"Cut", "Copy", "Paste", "Duplicate", "Delete", "-",
                                         "Arrange", "Align", "Flatten"};
const std::vector<std::string> k_tail = {"-", "Select All", "Grab Text", "Copy All (flattened)"};
const std::vector<std::string> k_pixels = {"-", "Crop to Selection", "Delete Pixels", "Fill Selection",
                                           "Blur Selection", "Invert Selection"};

std::vector<std::string> join(std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(ContextMenu, EntriesPerSelection) {
    // With no object selected, Copy and Paste are the only entries of the first group still
    // enabled. A pixel selection alone does not change that, so the "pixels only" case expects
    // this list too.
    const std::vector<std::string> greyed = {"(Cut)", "Copy", "Paste", "(Duplicate)", "(Delete)", "-",
                                             "(Arrange)", "(Align)", "(Flatten)"};
    struct Case {
        const char* what;
        std::vector<std::size_t> selected;  // indices into the scene
        // Locks the scene's shape whatever is selected, so it only has a visible effect together
        // with index 0.
        bool locked = false;
        bool pixels = false;
        std::vector<std::string> entries;
    };
    // The style and lock entries go with a single object: two objects get none of them, and the
    // group has no separator of its own. The pixel group follows them, just before the tail.
    const Case cases[] = {
        {"nothing", {}, false, false, join({greyed, k_tail})},
        {"a shape", {0}, false, false,
         join({k_head, {"Add to Quick Styles", "Add to Favorites", "Lock"}, k_tail})},
        {"a locked shape", {0}, true, false,
         join({k_head, {"Add to Quick Styles", "Add to Favorites", "Unlock"}, k_tail})},
        {"two objects", {0, 1}, false, false, join({k_head, k_tail})},
        {"a picture", {3}, false, false, join({k_head, {"Lock"}, k_tail})},
        {"pixels only", {}, false, true, join({greyed, k_pixels, k_tail})},
        {"a shape and pixels", {0}, false, true,
         join({k_head, {"Add to Quick Styles", "Add to Favorites", "Lock"}, k_pixels, k_tail})},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh scene, because a lock or a selection left by one case would
        // change the menu of the next.
        Scene s;
        for (const std::size_t i : c.selected) s.doc.selected.push_back(s.ids[i]);
        if (c.locked) s.doc.document.modify_object(s.ids[0], [](core::Object& o) { o.locked = true; });
        if (c.pixels) s.doc.pixel_selection = core::Selection::rect(200, 100, {0, 0, 10, 10});
        EXPECT_EQ(shown(context_menu_entries(s.doc)), c.entries) << c.what;
    }
}

TEST(ContextMenu, EntriesPushTheirCommands) {
    Scene s;
    s.doc.selected = {s.ids[0]};
    s.doc.document.modify_object(s.ids[0], [](core::Object& o) { o.locked = true; });
    auto entries = context_menu_entries(s.doc);
    std::vector<vocabulary::Action> actions;
    // choose takes a mutable entry while find returns a const pointer. The cast is legal because
    // entries itself is not const.
    vocabulary::choose(*const_cast<MenuEntry*>(find(entries, "Unlock")), actions);
    ASSERT_EQ(actions.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<a::SetLocked>(actions[0]));
    EXPECT_FALSE(std::get<a::SetLocked>(actions[0]).locked);

    const MenuEntry* arrange = find(entries, "Arrange");
    ASSERT_NE(arrange, nullptr);
    std::vector<std::string> labels;
    for (const auto& e : arrange->children) labels.push_back(e.label);
    EXPECT_EQ(labels, (std::vector<std::string>{"Bring to Front", "Bring Forward", "Send Backward",
                                                 "Send to Back"}));
    const MenuEntry* align = find(entries, "Align");
    ASSERT_NE(align, nullptr);
    // The positions matter as well as the count: index 1 must be Center and index 6 the first of
    // the distribute entries.
    ASSERT_EQ(align->children.size(), 8u);
    EXPECT_EQ(align->children[6].label, "Distribute Horizontally");
    EXPECT_EQ(std::get<a::Align>(*align->children[6].action).mode, a::AlignMode::DistributeHorizontally);
    EXPECT_EQ(std::get<a::Align>(*align->children[1].action).mode, a::AlignMode::Center);
}

TEST(ContextMenu, QuickStylesGoToTheToolThatDrawsTheKind) {
    Scene s;
    struct Case {
        std::size_t index;
        core::Tool tool;
    };
    // Objects 1 and 2 are both ArrowObj and differ only in the end head, so the tool has to come
    // from the heads and not from the kind alone.
    for (const Case c : {Case{0, core::Tool::Shape}, Case{1, core::Tool::Line}, Case{2, core::Tool::Arrow}}) {
        s.doc.selected = {s.ids[c.index]};
        const auto entries = context_menu_entries(s.doc);
        const MenuEntry* quick = find(entries, "Add to Quick Styles");
        ASSERT_NE(quick, nullptr);
        const auto& push = std::get<a::AddToQuickStyles>(*quick->action);
        EXPECT_EQ(push.tool, c.tool) << c.index;
        EXPECT_EQ(push.prototype.id, s.ids[c.index]) << "a whole copy, id included";
        EXPECT_EQ(std::get<a::AddToFavorites>(*find(entries, "Add to Favorites")->action).tool, c.tool);
    }
}

TEST(ContextMenu, RightClickPicksTheObjectUnderThePointer) {
    Scene s;
    // An unselected object becomes the only selection.
    s.doc.selected = {s.ids[1], s.ids[2]};
    select_for_context_menu(s.doc, {20, 20}, 2);
    EXPECT_EQ(s.doc.selected, std::vector<std::uint64_t>{s.ids[0]});
    // A selected one keeps the whole selection; empty canvas keeps it too.
    s.doc.selected = {s.ids[0], s.ids[3]};
    select_for_context_menu(s.doc, {20, 20}, 2);
    EXPECT_EQ(s.doc.selected.size(), 2u);
    // (180, 90) lies right of the picture, which ends at x 120, and outside the other objects.
    select_for_context_menu(s.doc, {180, 90}, 2);
    EXPECT_EQ(s.doc.selected.size(), 2u);
    EXPECT_TRUE(find(context_menu_entries(s.doc), "Flatten")->enabled);
    // A locked object is passed over.
    s.doc.selected.clear();
    // The selection was emptied first, so if it is still empty afterwards, the locked shape under
    // the pointer was not picked.
    s.doc.document.modify_object(s.ids[0], [](core::Object& o) { o.locked = true; });
    select_for_context_menu(s.doc, {20, 20}, 2);
    EXPECT_TRUE(s.doc.selected.empty());
}

}  // namespace
}  // namespace qy::app::editor

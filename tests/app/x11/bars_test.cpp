// The top toolbar and the style bar in the real main window under Xvfb:
// what the strip shows in each state, its menus, the style bar's title,
// label and zoom field, the controls' edge rules, and one undo step for a
// slider drag over several frames with three objects selected. Screenshots
// of both bars in both themes go to the build folder.

#include "app_fixture.hpp"

#include "app/panels/style_bar.hpp"
#include "app/panels/style_bar_controls.hpp"
#include "app/panels/toolbar.hpp"
#include "app/panels/toolbar_menus.hpp"
#include "app/shell/theme.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace qy::app::test {
namespace {

namespace a = vocabulary::action;
using core::Tool;

// The label ends in the UTF-8 bytes of the ellipsis character, because labels are compared whole
// and three dots would not match.
constexpr const char* k_share = "Share\xE2\x80\xA6";

// Joins the name to the build folder given by the QY_BUILD_DIR macro at compile time. It only
// builds the path and does not create the folder.
std::filesystem::path shot_path(const std::string& name) {
    return std::filesystem::path(QY_BUILD_DIR) / name;
}

// Builds a red arrow running from (x, 20) to (x + 60, 80), so copies 110 points apart in x do not
// overlap. The undo test relies on the stroke width of 4 as the value it returns to. With
// ArrowHead::None the style bar names the object "Line" instead of "Arrow".
core::Object arrow_obj(float x, core::ArrowHead head = core::ArrowHead::Arrow) {
    core::ArrowObj arrow;
    arrow.start = {x, 20};
    arrow.end = {x + 60, 80};
    arrow.stroke = core::Stroke{core::Color{255, 0, 0, 255}, 4, core::DashStyle::Solid};
    arrow.end_head = head;
    core::Object o;
    o.kind = arrow;
    return o;
}

// Opens a plain light grey image as a new tab and hides the Library view so that the editor is
// what gets drawn. It returns a reference to the document inside the tab list, not a copy, so what
// a test writes there is what the next frame sees. Call it after other tabs are opened: the lookup
// goes through the active index, and std::get throws if that item is not an EditorDoc.
model::EditorDoc& open_image(AppRun& run, std::uint32_t w = 400, std::uint32_t h = 300) {
    run.app->model.tabs.open_item(
        model::EditorDoc(core::Document::create(solid(w, h, core::Rgba8{240, 240, 240, 255}))));
    run.app->model.show_library = false;
    return std::get<model::EditorDoc>(run.app->model.tabs.items[run.app->model.tabs.active]);
}

// Looks the label up in the whole window, so it fits labels found in one place only. For names
// shared with the menu bar or the empty state use in_toolbar.
std::optional<frame::ItemRecord> item(AppRun& run, std::string_view label) {
    return run.h->find(run.id, label);
}

// A widget of the toolbar's row (the menu bar and the empty state have
// buttons of the same names).
std::optional<frame::ItemRecord> in_toolbar(AppRun& run, std::string_view label) {
    // The toolbar records its own box under this label. Only the vertical extent is used to decide
    // which widgets belong to the row.
    const auto bar = run.h->find(run.id, "toolbar");
    if (!bar) return std::nullopt;
    // The loop has no early exit, so when several widgets in the row carry the same label the one
    // drawn last is returned.
    std::optional<frame::ItemRecord> found;
    for (const auto& r : frame::recorded_items(run.h->imgui(run.id)))
        if (r.label == label && r.box.y >= bar->box.y && r.box.bottom() <= bar->box.bottom()) found = r;
    return found;
}

// The strip's buttons in drawing order, by tooltip.
std::vector<frame::ItemRecord> strip(AppRun& run) {
    std::vector<frame::ItemRecord> out;
    for (const auto& r : frame::recorded_items(run.h->imgui(run.id))) {
        // Tools with a shortcut are recognised by "(Alt+" in the tooltip. "Select" and "Edit Text"
        // have none and must be named. When the current tool is off the strip, the More button
        // carries that tool's tooltip and is still picked up here.
        const bool tool = r.label == "Select and move objects" || r.label == "More tools" ||
                          r.label == "Favorites" || r.label == "Select" ||
                          r.label.find("(Alt+") != std::string::npos || r.label == "Edit Text";
        // The label alone is not enough, since a menu entry can have the same text. The width of
        // 34 points keeps only strip buttons, so a change to the button size must be made here
        // too.
        if (tool && r.box.w == 34) out.push_back(r);
    }
    return out;
}

TEST(Toolbar, TooltipsOfEveryTool) {
    const std::pair<Tool, const char*> cases[] = {
        {Tool::Pointer, "Select"},
        {Tool::Arrow, "Arrow (Alt+A)"},
        {Tool::Line, "Line (Alt+N)"},
        {Tool::Text, "Text (Alt+T)"},
        {Tool::Callout, "Callout (Alt+D)"},
        {Tool::Shape, "Shape (Alt+U)"},
        {Tool::Stamp, "Stamp (Alt+I)"},
        {Tool::Fill, "Fill (Alt+F)"},
        {Tool::Move, "Move (Alt+V)"},
        {Tool::Selection, "Selection (Alt+L)"},
        {Tool::MagicWand, "Magic Wand (Alt+W)"},
        {Tool::Blur, "Blur (Alt+B)"},
        {Tool::Simplify, "Simplify (Alt+Y)"},
        {Tool::Step, "Step (Alt+S)"},
        {Tool::Magnify, "Magnify (Alt+M)"},
        {Tool::Spotlight, "Spotlight (Alt+O)"},
        {Tool::Pen, "Pen (Alt+P)"},
        {Tool::Highlighter, "Highlighter (Alt+H)"},
        {Tool::Crop, "Crop (Alt+C)"},
        {Tool::CutOut, "Cut Out (Alt+X)"},
        {Tool::Eraser, "Eraser (Alt+E)"},
        {Tool::GrabText, "Grab Text (Alt+G)"},
        {Tool::EditText, "Edit Text"},
    };
    // Stops the build when a tool is added without a row in the table above. Only the number of
    // rows is checked, so a tool entered twice would hide one left out.
    static_assert(std::size(cases) == core::k_tool_count);
    for (const auto& [tool, want] : cases) EXPECT_EQ(panels::tool_tip(tool), want);
}

// Walks one window through its states: nothing open, the Library view, then an open image with
// several tool lists. The model is changed directly, so frames have to run after each change
// before the recorded items show it.
TEST(Toolbar, StripPerListAndStateWithItsGaps) {
    AppRun run;
    ASSERT_TRUE(run.start());
    run.app->model.show_library = false;
    run.frame(2);
    // Empty state: only "Share…", disabled.
    EXPECT_TRUE(in_toolbar(run, k_share));
    EXPECT_FALSE(in_toolbar(run, "Capture"));
    EXPECT_FALSE(in_toolbar(run, "Copy All (flattened image)"));
    // With no image open the strip draws no button at all, not even the Select and More buttons
    // that an empty tool list still gives further down.
    EXPECT_TRUE(strip(run).empty());

    // The Library view: Capture and Copy All, no tools.
    run.app->model.show_library = true;
    run.frame(2);
    EXPECT_TRUE(in_toolbar(run, "Capture"));
    EXPECT_TRUE(in_toolbar(run, "Copy All (flattened image)"));
    EXPECT_TRUE(strip(run).empty());

    // This also switches the Library view off again, which is what brings the tools into the row.
    open_image(run);
    struct Case {
        const char* name;
        std::vector<Tool> list;
        Tool current;
        // Tooltips in order; "|" marks a 10-point gap before the next one.
        std::vector<std::string> want;
    };
    // The cases cover where a gap goes. Text alone is set apart from Select because it belongs to
    // a later group, while Arrow alone follows Select directly. With Fill current but not listed,
    // the last button reads "Fill (Alt+F)" in place of "More tools". A Pointer in the list gets
    // its own "Select" button beside the fixed first one.
    const std::vector<Case> cases = {
        {"default list",
         shell::default_toolbar(),
         Tool::Arrow,
         {"Select and move objects", "Arrow (Alt+A)", "Shape (Alt+U)", "|", "Text (Alt+T)",
          "Callout (Alt+D)", "Step (Alt+S)", "|", "Blur (Alt+B)", "Highlighter (Alt+H)", "|",
          "Crop (Alt+C)", "Pen (Alt+P)", "|", "More tools"}},
        {"empty list", {}, Tool::Pointer, {"Select and move objects", "|", "More tools"}},
        {"first tool in group 1",
         {Tool::Text},
         Tool::Text,
         {"Select and move objects", "|", "Text (Alt+T)", "|", "More tools"}},
        {"current tool off the strip",
         {Tool::Arrow},
         Tool::Fill,
         {"Select and move objects", "Arrow (Alt+A)", "|", "Fill (Alt+F)"}},
        {"pointer inside the list",
         {Tool::Pointer, Tool::Line},
         Tool::Line,
         {"Select and move objects", "Select", "Line (Alt+N)", "|", "More tools"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one running app, so both the list and the current tool are set every
        // time; a leftover tool would change the label of the last button.
        run.app->model.settings.toolbar = c.list;
        run.app->model.tool = c.current;
        run.frame(2);
        const auto got = strip(run);
        std::vector<std::string> labels;
        for (std::size_t i = 0; i < got.size(); ++i) {
            if (i > 0) {
                // Neighbouring buttons are 2 points apart, and a group gap adds 10, which makes
                // 12. For the list {Text} the three buttons have spaces of 12 and 12, giving
                // Select, "|", Text, "|", More. Any other distance fails the check below. The
                // comparison is exact, so it counts on buttons lying on whole points.
                const float space = got[i].box.x - got[i - 1].box.right();
                if (space == 12) labels.push_back("|");
                else EXPECT_EQ(space, 2) << got[i].label;
            }
            labels.push_back(got[i].label);
        }
        EXPECT_EQ(labels, c.want);
    }
    // The Capture button comes first, and no Favorites button without
    // favourites: Select follows after the 10-point space.
    const auto capture = in_toolbar(run, "Capture");
    ASSERT_TRUE(capture);
    EXPECT_EQ(strip(run).front().box.x - capture->box.right(), 10);
    // One favourite is enough to make the button appear. It takes the first place, which pushes
    // Select to index 1 with the same 10 points in front of it.
    run.app->model.settings.favorites = {shell::Favorite{Tool::Arrow, {"Red", arrow_obj(0)}}};
    run.frame(2);
    ASSERT_EQ(strip(run).front().label, "Favorites");
    EXPECT_EQ(strip(run)[1].box.x - strip(run)[0].box.right(), 10);
}

// Follows the More button through its life: its label tracks the current tool, its menu opens,
// closes and chooses, and the customize submenu edits the toolbar list in the settings. The steps
// build on each other, since each click needs the label and the open menus left by the step
// before.
TEST(Toolbar, MoreMenuFollowsTheCurrentToolAndCustomizeEditsTheList) {
    AppRun run;
    ASSERT_TRUE(run.start());
    open_image(run);
    run.app->model.tool = Tool::Fill;
    run.frame(2);
    // Fill is not on the strip: More shows it; choosing Arrow from the strip
    // brings "More tools" back.
    ASSERT_TRUE(item(run, "Fill (Alt+F)"));
    ASSERT_TRUE(run.h->click_item(run.id, "Arrow (Alt+A)"));
    run.frame(2);
    EXPECT_EQ(run.app->model.tool, Tool::Arrow);
    EXPECT_TRUE(item(run, "More tools"));

    // The More menu lists exactly the tools off the strip, in tool order.
    ASSERT_TRUE(run.h->click_item(run.id, "More tools"));
    run.frame(2);
    // These are plain tool names without the shortcut, so they cannot be confused with the strip's
    // tooltips. There are 13: all 23 tools less the 9 on the default toolbar and the Pointer,
    // which the menu does not offer.
    const std::vector<std::string> listed = {"Line", "Stamp", "Fill", "Move", "Selection",
                                             "Magic Wand", "Simplify", "Magnify", "Spotlight",
                                             "Cut Out", "Eraser", "Grab Text", "Edit Text"};
    for (const auto& l : listed) EXPECT_TRUE(item(run, l)) << l;
    std::vector<Tool> more = panels::more_tools(shell::default_toolbar());
    // The sizes must match before the loop below indexes both lists with the same i.
    ASSERT_EQ(more.size(), listed.size());
    for (std::size_t i = 0; i < more.size(); ++i)
        EXPECT_EQ(core::tools::label(more[i]), listed[i]);
    // Builds a list of every tool except the one with value 0. The menu must then be empty, so
    // that first tool is not offered even though it is missing from the list.
    EXPECT_TRUE(panels::more_tools([] {
                    std::vector<Tool> all;
                    for (std::size_t t = 1; t < core::k_tool_count; ++t)
                        all.push_back(static_cast<Tool>(t));
                    return all;
                }())
                    .empty());
    // A second click on the button closes the menu.
    ASSERT_TRUE(run.h->click_item(run.id, "More tools"));
    run.frame(2);
    // "Spotlight" serves as the sign that the menu is open. The tool is not on the default strip,
    // and its plain name is recorded only while the entry is drawn.
    EXPECT_FALSE(item(run, "Spotlight"));
    ASSERT_TRUE(run.h->click_item(run.id, "More tools"));
    run.frame(2);
    ASSERT_TRUE(item(run, "Spotlight"));
    // A click on an entry chooses the tool and closes the menu.
    ASSERT_TRUE(run.h->click_item(run.id, "Magnify"));
    run.frame(2);
    EXPECT_EQ(run.app->model.tool, Tool::Magnify);
    EXPECT_FALSE(item(run, "Spotlight"));

    // Customize: ticking appends, unticking removes every copy, Reset.
    std::vector<Tool> list = shell::default_toolbar();
    panels::set_on_toolbar(list, Tool::Line, true);
    EXPECT_EQ(list.back(), Tool::Line);
    // The default list holds 9 tools, and ticking Line adds one at the end.
    EXPECT_EQ(list.size(), 10u);
    // Arrow is now in the list twice, so a removal that stopped at the first match would leave a
    // count of 1.
    list.push_back(Tool::Arrow);
    panels::set_on_toolbar(list, Tool::Arrow, false);
    EXPECT_EQ(std::count(list.begin(), list.end(), Tool::Arrow), 0);

    // Through the real submenu: hover "Customize Toolbar", tick Line.
    ASSERT_TRUE(run.h->click_item(run.id, "Fill (Alt+F)") || run.h->click_item(run.id, "Magnify (Alt+M)"));
    run.frame(2);
    const auto customize = item(run, "Customize Toolbar");
    ASSERT_TRUE(customize);
    // The pointer rests on the middle of the entry without a click. The submenu opens from
    // hovering alone, and the frames after this give it time to appear before its entry is
    // clicked.
    run.h->move(run.id, customize->box.x + customize->box.w / 2,
                customize->box.y + customize->box.h / 2);
    run.frame(4);
    ASSERT_TRUE(run.h->click_item(run.id, "customize Line"));
    run.frame(2);
    EXPECT_EQ(run.app->model.settings.toolbar.back(), Tool::Line);
    // The checkbox kept the menus open: untick removes it again.
    ASSERT_TRUE(run.h->click_item(run.id, "customize Line"));
    run.frame(2);
    // The whole list is compared, so unticking must leave the order of the other tools as it was.
    EXPECT_EQ(run.app->model.settings.toolbar, shell::default_toolbar());
    // Gives the reset something to undo. The menus are still open at this point, which is why the
    // reset entry can be clicked straight away.
    run.app->model.settings.toolbar = {Tool::Pen};
    run.frame(2);
    ASSERT_TRUE(run.h->click_item(run.id, "Reset to default"));
    run.frame(2);
    EXPECT_EQ(run.app->model.settings.toolbar, shell::default_toolbar());
}

// Checks the two menus at the left of the toolbar. The favourite functions are first called
// directly on separate settings, then the removal is repeated through the window to see the button
// disappear.
TEST(Toolbar, CaptureAndFavoritesMenus) {
    AppRun run;
    ASSERT_TRUE(run.start());
    open_image(run);
    // Both presets show the same name and differ only in id, so the test can tell which entry was
    // really started.
    core::CapturePreset p1, p2;
    p1.name = p2.name = "Region";
    p1.id = "one";
    p2.id = "two";
    run.app->model.settings.presets = {p1, p2};
    run.frame(2);
    const auto capture = in_toolbar(run, "Capture");
    ASSERT_TRUE(capture);
    // The secondary button opens the capture menu. The entry "Capture Window…" looked up next
    // shows that it did.
    run.h->click(run.id, capture->box.x + 5, capture->box.y + 5, frame::PointerButton::Secondary);
    run.frame(2);
    EXPECT_TRUE(item(run, "Capture Window\xE2\x80\xA6"));
    ASSERT_TRUE(run.h->click_item(run.id, "Region"));  // the last one drawn: the second preset
    run.frame(2);
    ASSERT_EQ(run.captures->started().size(), 1u);
    EXPECT_EQ(run.captures->started().back().id, "two");

    // Favourites: choosing one replaces the tool's style and selects the
    // tool even when it is current; removing one leaves the styles alone.
    shell::Settings s = shell::Settings::make_default();
    // A copy of the style, so changing its width to 13 leaves the settings' own arrow style alone
    // until the favourite is chosen.
    core::Object red = *s.style_for(Tool::Arrow);
    std::get<core::ArrowObj>(red.kind).stroke.width = 13;
    s.favorites = {shell::Favorite{Tool::Arrow, {"Thick", red}}, shell::Favorite{Tool::Pen, {"Pen", red}}};
    EXPECT_EQ(panels::favorite_label(s.favorites[0]), "Arrow \xE2\x80\x94 Thick");
    std::vector<vocabulary::Action> actions;
    // The style is written into the settings at once, but the tool change is handed back as a
    // SelectTool action. The caller has to pass that action on for the tool to change.
    panels::choose_favorite(s, 0, actions);
    EXPECT_EQ(std::get<core::ArrowObj>(s.current_styles.at(Tool::Arrow).kind).stroke.width, 13);
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(std::get<a::SelectTool>(actions[0]).tool, Tool::Arrow);
    // Kept as a copy to compare with after the removal. Favourites are addressed by position, so
    // with index 0 gone the Pen favourite moves down into its place.
    const auto styles = s.current_styles;
    panels::remove_favorite(s, 0);
    EXPECT_EQ(s.favorites.size(), 1u);
    EXPECT_EQ(s.favorites[0].style.name, "Pen");
    EXPECT_EQ(s.current_styles, styles);

    // Through the window: the last favourite removed takes the button away.
    run.app->model.settings.favorites = {shell::Favorite{Tool::Arrow, {"Thick", red}}};
    run.frame(2);
    ASSERT_TRUE(run.h->click_item(run.id, "Favorites"));
    run.frame(2);
    ASSERT_TRUE(run.h->click_item(run.id, "remove favorite 0"));
    run.frame(2);
    EXPECT_TRUE(run.app->model.settings.favorites.empty());
    EXPECT_FALSE(item(run, "Favorites"));
}

// Takes the style bar through the Library view, an empty window, a video, an image and finally
// object selections, checking the title and the texts on the left in each. It runs in one window,
// so the later parts have the earlier tabs still open.
TEST(StyleBar, LabelTitleAndLeftSidePerState) {
    // The rows fix when "@2x" appears: 1.01 is still shown as an ordinary image while 1.5 already
    // counts as double. Zoom is a factor and is shown in percent, so 0.5 reads 50%. The sign
    // between the sizes is the multiplication sign in UTF-8, not the letter x.
    const struct {
        std::uint32_t w, h;
        float scale, zoom;
        const char* want;
    } labels[] = {
        {1920, 1080, 2.0f, 0.5f, "1920 \xC3\x97 1080 @2x \xC2\xB7 50%"},
        {1920, 1080, 1.0f, 0.5f, "1920 \xC3\x97 1080 \xC2\xB7 50%"},
        {1920, 1080, 1.01f, 1.0f, "1920 \xC3\x97 1080 \xC2\xB7 100%"},
        {640, 480, 1.5f, 2.0f, "640 \xC3\x97 480 @2x \xC2\xB7 200%"},
    };
    for (const auto& l : labels)
        EXPECT_EQ(panels::size_zoom_label(l.w, l.h, l.scale, l.zoom), l.want);

    AppRun run;
    // The library has to exist before the app starts; the files are added afterwards.
    run.make_library();
    ASSERT_TRUE(run.start());
    ASSERT_TRUE(run.library->add_file("a", core::Document::create(solid(8, 8, {1, 2, 3, 255}))));
    ASSERT_TRUE(run.library->add_file("b", core::Document::create(solid(8, 8, {1, 2, 3, 255}))));
    ASSERT_TRUE(run.library->add_file("c", core::Document::create(solid(8, 8, {1, 2, 3, 255}))));
    // Three files are in the library but one is in the trash, so the title must count 2.
    run.library->find("c")->trashed = true;
    run.app->model.show_library = true;
    run.frame(2);
    EXPECT_TRUE(item(run, "title Library"));
    EXPECT_TRUE(item(run, "2 captures"));
    EXPECT_TRUE(item(run, run.library_root().string()));
    EXPECT_FALSE(item(run, "Show/Hide Properties (Cmd+3)"));

    run.app->model.show_library = false;
    run.frame(2);
    EXPECT_TRUE(item(run, "Tool settings appear here"));

    // A video's bar describes it: here the reason it cannot be read.
    auto video = model::VideoDoc::open("/tmp/no-such-clip.mp4", std::nullopt);
    video.name = "Clip";
    // The text is read here because the video is moved into the tab list on the next line and must
    // not be used after that.
    const std::string label = video.info_label();
    run.app->model.tabs.open_item(std::move(video));
    run.frame(2);
    EXPECT_TRUE(item(run, "title Video"));
    EXPECT_TRUE(item(run, label)) << label;
    EXPECT_FALSE(item(run, "Show/Hide Effects (Cmd+2)"));

    auto& doc = open_image(run, 1920, 1080);
    doc.document.meta.scale_factor = 2;
    // With the fit no longer pending, the zoom set by hand on the next line stays, and the label
    // reads 50% whatever the window size.
    doc.fit_pending = false;
    doc.zoom = 0.5f;
    run.frame(2);
    EXPECT_TRUE(item(run, "1920 \xC3\x97 1080 @2x \xC2\xB7 50%"));
    EXPECT_TRUE(item(run, "Show/Hide Properties (Cmd+3)"));

    // Object mode: the title names the tool that draws the first selected
    // object.
    const auto headless = doc.document.add_object(arrow_obj(10, core::ArrowHead::None));
    const auto headed = doc.document.add_object(arrow_obj(100));
    core::ImageObj picture;
    picture.rect = {200, 200, 40, 40};
    picture.image = core::ImageRef::make(solid(4, 4, {0, 0, 255, 255}));
    core::Object pic;
    pic.kind = picture;
    const auto image_id = doc.document.add_object(pic);
    // The title follows the first id in the selection, and a count is added when there is more
    // than one: {headless, headed, image} gives "Line (3)". The tool is Pen in the selection rows,
    // so a title taken from the current tool would stand out. An id that matches no object counts
    // as no selection.
    const struct {
        std::vector<std::uint64_t> selected;
        Tool tool;
        const char* title;
    } titles[] = {
        {{headless}, Tool::Pen, "title Line"},
        {{headless, headed, image_id}, Tool::Pen, "title Line (3)"},
        {{headed}, Tool::Pen, "title Arrow"},
        {{image_id}, Tool::Pen, "title Select"},
        {{987654}, Tool::Pen, "title Pen"},  // an unknown id: tool mode
        {{}, Tool::Fill, "title Fill"},
    };
    for (const auto& t : titles) {
        SCOPED_TRACE(t.title);
        doc.selected = t.selected;
        run.app->model.tool = t.tool;
        run.frame(2);
        EXPECT_TRUE(item(run, t.title));
    }
    // An image object gets only the shadow switch.
    doc.selected = {image_id};
    run.frame(2);
    EXPECT_TRUE(item(run, "switch shadow"));
    EXPECT_FALSE(item(run, "slider size"));
    EXPECT_FALSE(item(run, "More colors\xE2\x80\xA6 custom"));
    EXPECT_FALSE(item(run, "More colors\xE2\x80\xA6 plus"));
}

// Covers the zoom menu behind the size label: dragging the field, its lower limit, and a menu
// entry that sets a fixed zoom and closes the menu.
TEST(StyleBar, ZoomFieldAndMenu) {
    AppRun run;
    ASSERT_TRUE(run.start());
    auto& doc = open_image(run, 1920, 1080);
    doc.fit_pending = false;
    doc.zoom = 0.5f;
    run.frame(2);
    // The label is a button too, and clicking it opens the zoom menu. Its text includes the zoom,
    // so this lookup works only while the zoom is 0.5.
    ASSERT_TRUE(run.h->click_item(run.id, "1920 \xC3\x97 1080 \xC2\xB7 50%"));
    run.frame(2);
    auto field = item(run, "Zoom field");
    ASSERT_TRUE(field);
    // Dragging moves one percent per point: 50 % + 350 = 400 % is zoom 4.
    const float y = field->box.y + field->box.h / 2;
    float x = field->box.x + field->box.w / 2;
    run.h->move(run.id, x, y);
    run.h->press(run.id, x, y);
    run.frame(2);
    // Seven moves of 50 points make the 350. A frame runs after each one, so the drag is seen as
    // steady movement and not as one jump.
    for (int i = 0; i < 7; ++i) {
        x += 50;
        run.h->move(run.id, x, y);
        run.frame();
    }
    run.h->release(run.id, x, y);
    run.frame(2);
    EXPECT_NEAR(doc.zoom, 4.0f, 0.02f);
    // Far to the left stops at 2 %. The press lands away from the last one
    // so that it is not taken for a double click (which types a value).
    field = item(run, "Zoom field");
    ASSERT_TRUE(field);
    x = field->box.x + field->box.w / 2 + 20;
    run.h->move(run.id, x, y);
    run.h->press(run.id, x, y);
    run.frame(2);
    // From 400%, moving 900 points left would give a negative percentage at one percent per point,
    // so the result can only come from the lower limit.
    run.h->move(run.id, x - 900, y);
    run.frame(2);
    run.h->release(run.id, x - 900, y);
    run.frame(2);
    EXPECT_NEAR(doc.zoom, 0.02f, 1e-4f);
    ASSERT_TRUE(run.h->click_item(run.id, "Actual Size"));
    run.frame(2);
    EXPECT_EQ(doc.zoom, 1.0f);
    EXPECT_FALSE(item(run, "Zoom field"));
}

// Checks that a slider drag reaches every selected object but is recorded once, that a later
// gesture gets its own step, and that undo brings back the original widths. The last part repeats
// a slider change with nothing selected.
TEST(StyleBar, ADragOverFramesWithThreeSelectedIsOneUndoStep) {
    AppRun run;
    ASSERT_TRUE(run.start());
    auto& doc = open_image(run);
    std::vector<std::uint64_t> ids;
    for (float x : {10.0f, 120.0f, 230.0f}) ids.push_back(doc.document.add_object(arrow_obj(x)));
    doc.selected = ids;
    run.frame(2);
    const auto slider = item(run, "slider size");
    ASSERT_TRUE(slider);
    // Taken after the objects are added, so the checks below count only the steps made by the
    // slider.
    const auto history = doc.document.history().undo.size();
    const float y = slider->box.y + slider->box.h / 2;
    run.h->move(run.id, slider->box.x + 5, y);
    run.h->press(run.id, slider->box.x + 5, y);
    run.frame();
    // The pointer goes from 5 to 80 points inside the slider in five moves of 15, with a frame
    // after each. That gives the slider several chances to change the value before the release at
    // the same spot.
    for (int i = 1; i <= 5; ++i) {
        run.h->move(run.id, slider->box.x + 5 + 15.0f * static_cast<float>(i), y);
        run.frame();
    }
    run.h->release(run.id, slider->box.x + 80, y);
    run.frame(2);
    ASSERT_EQ(doc.document.history().undo.size(), history + 1);
    EXPECT_EQ(doc.document.history().undo.back().label, "Change Properties");
    // The width is read from the last object and compared with all three, so every selected arrow
    // must have got the same value. It started at 4, and the bound of 20 shows that the drag
    // really moved it.
    const float width = std::get<core::ArrowObj>(doc.document.find(ids[2])->kind).stroke.width;
    EXPECT_GT(width, 20);
    for (auto id : ids)
        EXPECT_EQ(std::get<core::ArrowObj>(doc.document.find(id)->kind).stroke.width, width);
    // A click afterwards is a gesture of its own.
    run.h->click(run.id, slider->box.x + 10, y);
    run.frame(2);
    EXPECT_EQ(doc.document.history().undo.size(), history + 2);
    // One undo takes back the click and the other the whole drag, which leads straight to the
    // starting width of 4. The actions wait in the pending list until the frames below run.
    run.app->model.pending.push_back(a::Undo{});
    run.app->model.pending.push_back(a::Undo{});
    run.frame(2);
    for (auto id : ids)
        EXPECT_EQ(std::get<core::ArrowObj>(doc.document.find(id)->kind).stroke.width, 4) << id;

    // With nothing selected the drag edits only the tool's style.
    doc.selected.clear();
    run.app->model.tool = Tool::Arrow;
    // The revision and the number of undo steps are noted together: a change to the tool's style
    // must move neither of them.
    const auto revision = doc.document.revision();
    const auto steps = doc.document.history().undo.size();
    run.frame(2);
    ASSERT_TRUE(run.h->click_item(run.id, "slider size"));
    run.frame(2);
    EXPECT_EQ(doc.document.revision(), revision);
    EXPECT_EQ(doc.document.history().undo.size(), steps);
    EXPECT_NE(
        std::get<core::ArrowObj>(run.app->model.settings.style_for(Tool::Arrow)->kind).stroke.width,
        std::get<core::ArrowObj>(core::tools::default_proto(Tool::Arrow)->kind).stroke.width);
}

// Checks the style bar's helper functions directly, without a window.
TEST(StyleBarControls, QuantisationAndEdgeRules) {
    // The position t runs from 0 to 1 and is limited to that range, so -3 gives the minimum and 7
    // the maximum. The value is then rounded to the step: 0.5 between 1.1 and 8 is 4.55 and
    // becomes 4.6, and 0.51 of 20 is 10.2 and becomes 10.
    const struct {
        float t, min, max, step, want;
    } sliders[] = {
        {0.0f, 1.1f, 8, 0.1f, 1.1f},  {1.0f, 1.1f, 8, 0.1f, 8.0f},   {0.5f, 1.1f, 8, 0.1f, 4.6f},
        {0.51f, 0, 20, 1, 10.0f},     {1.0f, 0, 128, 1, 128.0f},      {-3.0f, 2, 200, 1, 2.0f},
        {7.0f, 2, 200, 1, 200.0f},
    };
    for (const auto& s : sliders)
        EXPECT_NEAR(panels::slider_value(s.t, s.min, s.max, s.step), s.want, 1e-4f)
            << s.t << " in " << s.min << ".." << s.max;
    // "pt" and "px" are set off by a space, while the multiplication sign and the percent sign
    // follow the number directly. Whole numbers show no decimal.
    EXPECT_EQ(panels::slider_value_text(4.6f, "\xC3\x97"), "4.6\xC3\x97");
    EXPECT_EQ(panels::slider_value_text(12, "pt"), "12 pt");
    EXPECT_EQ(panels::slider_value_text(37, "%"), "37%");
    EXPECT_EQ(panels::slider_value_text(3, "px"), "3 px");

    // Slider table: magnify 0.1 steps, spotlight whole pixels, none for a
    // shape without stroke or a stamp.
    core::Object magnify = *core::tools::default_proto(Tool::Magnify);
    EXPECT_FLOAT_EQ(panels::slider_spec(magnify)->step, 0.1f);
    EXPECT_EQ(panels::slider_spec(*core::tools::default_proto(Tool::Spotlight))->max, 20);
    core::Object bare = *core::tools::default_proto(Tool::Shape);
    // The stroke is optional. Without one there is no width to edit, so the shape gets no slider
    // description at all.
    std::get<core::ShapeObj>(bare.kind).stroke.reset();
    EXPECT_FALSE(panels::slider_spec(bare));
    EXPECT_FALSE(panels::slider_spec(*core::tools::default_proto(Tool::Stamp)));

    // Arrow heads: Double with a circle end, then Arrow, then Line.
    core::ArrowObj arrow;
    // The start head has not been set, so asking for two heads must copy the circle from the end.
    // Going down to one clears the start and keeps the end's circle. Going to zero forgets the
    // circle, which is why the final step back to one head gives a plain Arrow.
    arrow.end_head = core::ArrowHead::Circle;
    panels::set_arrow_heads(arrow, 2);
    EXPECT_EQ(arrow.start_head, core::ArrowHead::Circle);
    EXPECT_EQ(arrow.end_head, core::ArrowHead::Circle);
    panels::set_arrow_heads(arrow, 1);
    EXPECT_EQ(arrow.start_head, core::ArrowHead::None);
    EXPECT_EQ(arrow.end_head, core::ArrowHead::Circle);
    panels::set_arrow_heads(arrow, 0);
    EXPECT_EQ(panels::arrow_head_count(arrow), 0u);
    panels::set_arrow_heads(arrow, 1);
    EXPECT_EQ(arrow.end_head, core::ArrowHead::Arrow);

    // Values outside a table show no current segment.
    EXPECT_FALSE(panels::crop_aspect_index(std::pair<std::uint32_t, std::uint32_t>{2, 1}));
    // No fixed aspect is a choice of its own at index 0, unlike an aspect missing from the table,
    // which has no index.
    EXPECT_EQ(panels::crop_aspect_index(std::nullopt), 0u);
    EXPECT_EQ(panels::crop_aspect_index(std::pair<std::uint32_t, std::uint32_t>{16, 9}), 3u);
}

// Clicks the style bar's controls in a real window and reads the result from the document or the
// settings. Selected objects come first, then the Fill and Crop tools with nothing selected.
TEST(StyleBarControls, SegmentsSwatchesAndSwitchesInTheWindow) {
    AppRun run;
    ASSERT_TRUE(run.start());
    auto& doc = open_image(run);

    // A star shape shows no current segment; clicking Ellipse makes it one.
    core::Object star = *core::tools::default_proto(Tool::Shape);
    // The star is a valid shape but has no segment in the bar, so the control must show nothing as
    // current instead of picking a wrong one.
    std::get<core::ShapeObj>(star.kind).shape = core::ShapeKind::Star;
    std::get<core::ShapeObj>(star.kind).rect = {20, 20, 80, 80};
    const auto star_id = doc.document.add_object(star);
    doc.selected = {star_id};
    run.frame(2);
    EXPECT_TRUE(item(run, "shape current none"));
    ASSERT_TRUE(run.h->click_item(run.id, "shape Ellipse"));
    run.frame(2);
    EXPECT_EQ(std::get<core::ShapeObj>(doc.document.find(star_id)->kind).shape,
              core::ShapeKind::Ellipse);
    EXPECT_TRUE(item(run, "shape current Ellipse"));

    // The shadow switch: off, then on again gives the fixed default.
    doc.document.find(star_id)->shadow = core::Shadow{{1, 2, 3, 4}, 9, 9, 9};
    run.frame(2);
    ASSERT_TRUE(run.h->click_item(run.id, "switch shadow"));
    run.frame(2);
    EXPECT_FALSE(doc.document.find(star_id)->shadow);
    ASSERT_TRUE(run.h->click_item(run.id, "switch shadow"));
    run.frame(2);
    EXPECT_EQ(doc.document.find(star_id)->shadow, core::tools::standard_shadow());

    // Blur: Solid sets opaque black.
    core::Object blur = *core::tools::default_proto(Tool::Blur);
    std::get<core::BlurObj>(blur.kind).rect = {150, 20, 60, 40};
    const auto blur_id = doc.document.add_object(blur);
    doc.selected = {blur_id};
    run.frame(2);
    EXPECT_FALSE(item(run, "switch shadow"));
    ASSERT_TRUE(run.h->click_item(run.id, "blur Solid"));
    run.frame(2);
    // A reference into the document's object, looked up after the frames so that it shows the
    // finished change.
    const auto& mode = std::get<core::BlurObj>(doc.document.find(blur_id)->kind).mode;
    ASSERT_TRUE(std::holds_alternative<core::SolidBlur>(mode));
    EXPECT_EQ(std::get<core::SolidBlur>(mode).color, (core::Color{0, 0, 0, 255}));

    // Fill tool with the default colours: six swatches, the first ringed,
    // tolerance 24; dragged to the right end it stores 128.
    doc.selected.clear();
    run.app->model.tool = Tool::Fill;
    run.frame(2);
    for (const char* s : {"swatch #EF3B2D ringed", "swatch #F58B1F", "swatch #FFE12B",
                          "swatch #2EB84F", "swatch #00A7A7", "swatch #1F7AEB"})
        EXPECT_TRUE(item(run, s)) << s;
    EXPECT_FALSE(item(run, "swatch #8E44D8"));
    EXPECT_TRUE(item(run, "More colors\xE2\x80\xA6 plus"));
    EXPECT_TRUE(item(run, "24"));
    const auto tolerance = item(run, "slider tolerance");
    ASSERT_TRUE(tolerance);
    // One point short of the right end the position is just below 1, so the value rounds to 127
    // and not 128.
    run.h->click(run.id, tolerance->box.right() - 1, tolerance->box.y + tolerance->box.h / 2);
    run.frame(2);
    EXPECT_EQ(run.app->model.settings.tool_settings.fill_tolerance,
              127);  // the last point before the end
    run.h->press(run.id, tolerance->box.right() - 1, tolerance->box.y + 4);
    run.frame();
    // The drag goes on 40 points past the slider's edge. The slider keeps following it, and the
    // position is limited to 1, which gives the full 128.
    run.h->move(run.id, tolerance->box.right() + 40, tolerance->box.y + 4);
    run.frame();
    run.h->release(run.id, tolerance->box.right() + 40, tolerance->box.y + 4);
    run.frame(2);
    EXPECT_EQ(run.app->model.settings.tool_settings.fill_tolerance, 128);

    // Fewer than six colours: only those; a colour outside them shows itself
    // in "More colors…".
    run.app->model.settings.my_colors = {{10, 20, 30, 255}, {40, 50, 60, 255}};
    run.frame(2);
    EXPECT_TRUE(item(run, "swatch #0A141E"));
    EXPECT_TRUE(item(run, "swatch #28323C"));
    EXPECT_FALSE(item(run, "swatch #EF3B2D ringed"));
    EXPECT_TRUE(item(run, "More colors\xE2\x80\xA6 custom"));
    ASSERT_TRUE(run.h->click_item(run.id, "swatch #28323C"));
    run.frame(2);
    EXPECT_EQ(core::main_color(run.app->model.settings.tool_settings.fill_paint),
              (core::Color{40, 50, 60, 255}));
    EXPECT_TRUE(item(run, "More colors\xE2\x80\xA6 plus"));

    // Crop: (2, 1) shows no current aspect; Cancel is disabled without a
    // crop rectangle.
    run.app->model.tool = Tool::Crop;
    run.app->model.settings.tool_settings.crop_aspect =
        std::pair<std::uint32_t, std::uint32_t>{2, 1};
    run.frame(2);
    EXPECT_TRUE(item(run, "aspect current none"));
    // Without a crop rectangle the label shows the size of the whole image.
    EXPECT_TRUE(item(run, "400 \xC3\x97 300 px"));
    doc.crop.reset();
    ASSERT_TRUE(run.h->click_item(run.id, "Cancel"));
    run.frame(2);
    // The sizes are rounded for the label, not cut off: 120.4 reads 120 and 80.6 reads 81. With a
    // rectangle present, Cancel now works and removes it.
    doc.crop = core::Rect{10, 10, 120.4f, 80.6f};
    run.frame(2);
    EXPECT_TRUE(item(run, "120 \xC3\x97 81 px"));
    ASSERT_TRUE(run.h->click_item(run.id, "Cancel"));
    run.frame(2);
    EXPECT_FALSE(doc.crop);
    ASSERT_TRUE(run.h->click_item(run.id, "aspect 16:9"));
    run.frame(2);
    EXPECT_EQ(run.app->model.settings.tool_settings.crop_aspect,
              (std::pair<std::uint32_t, std::uint32_t>{16, 9}));
}

// Draws both themes, each with and without a selected arrow, and writes four images such as
// bars_dark_tool.png. The pictures are not compared with stored ones; apart from the files being
// written, only one pixel's brightness is checked.
TEST(Bars, ScreenshotsInBothThemes) {
    AppRun run;
    ASSERT_TRUE(run.start());
    auto& doc = open_image(run, 640, 400);
    const auto id = doc.document.add_object(arrow_obj(40));
    for (const auto theme : {shell::UiTheme::Dark, shell::UiTheme::Light}) {
        run.app->model.settings.theme = theme;
        for (const bool selected : {false, true}) {
            // An empty selection shows the Arrow tool's settings, and a selected arrow shows the
            // object's.
            doc.selected = selected ? std::vector<std::uint64_t>{id} : std::vector<std::uint64_t>{};
            run.app->model.tool = Tool::Arrow;
            run.frame(3);
            auto shot = run.h->screenshot(run.id);
            ASSERT_TRUE(shot);
            const std::string name = fmt::format("bars_{}_{}.png",
                                                 theme == shell::UiTheme::Dark ? "dark" : "light",
                                                 selected ? "selected" : "tool");
            EXPECT_TRUE(frame::write_png(*shot, shot_path(name)));
            // The toolbar row is painted in the theme's bar colour.
            const auto px = shot->pixel(shot->width() - 4, 40);
            if (theme == shell::UiTheme::Dark) EXPECT_LT(px.r, 80);
            else EXPECT_GT(px.r, 200);
        }
    }
}

}  // namespace
}  // namespace qy::app::test

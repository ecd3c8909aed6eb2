// Canvas properties, the tags editor and the stamp library in a real
// window: what each shows, what each edit stores, and which edits take an
// undo step.

#include "app/panels/canvas_props.hpp"
#include "app/panels/stamp_library.hpp"
#include "app/panels/tags_editor.hpp"
#include "core/render/stamps.hpp"
#include "panel_fixture.hpp"

namespace qy::app::test {
namespace {

// [SECTION] Tags

struct TagsWindow {
    // The window can be null, so the constructor checks it before setting the body and the tests
    // assert it before they draw.
    std::unique_ptr<PanelWindow> w = PanelWindow::open();
    std::vector<std::string> tags;
    TagsWindow() {
        // The body captures this, so a TagsWindow has to stay where it was built; a moved one
        // would still draw the tags of the old object.
        if (w) w->body = [this](frame::Context&) { panels::tags_ui(tags); };
    }
    void enter_text(std::string_view text) {
        w->click("Add tag");
        w->type(text);
        w->enter();
        w->draw(2);
    }
};

TEST(TagsEditor, EnterAddsTrimmedTagsWithoutCaseInsensitiveDuplicates) {
    struct Case {
        std::vector<std::string> before;
        const char* typed;
        std::vector<std::string> after;
        bool field_emptied;
    };
    const Case cases[] = {
        {{}, "  word  ", {"word"}, true},
        {{"word"}, "Word", {"word"}, true},      // a duplicate: nothing added, field emptied
        {{"straße"}, "STRASSE", {"straße", "STRASSE"}, true},  // only A–Z fold
        {{"a"}, "   ", {"a"}, false},            // blanks only: nothing, text kept
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // A new window per case, so text kept by one case cannot turn up in the field of the next.
        TagsWindow t;
        ASSERT_TRUE(t.w);
        t.tags = c.before;
        t.w->draw(2);
        t.enter_text(c.typed);
        EXPECT_EQ(t.tags, c.after);
        // The field's item carries its text after the prefix, so an emptied field is the bare
        // "tag-pending:" and the blanks case ends in three spaces.
        EXPECT_TRUE(t.w->has(c.field_emptied ? std::string("tag-pending:")
                                             : "tag-pending:" + std::string(c.typed)));
    }
}

TEST(TagsEditor, FocusLossKeepsTheTextAndChipsRemoveTheirTag) {
    TagsWindow t;
    ASSERT_TRUE(t.w);
    t.tags = {"one", "two", "three"};
    t.w->draw(2);
    t.w->click("Add tag");
    t.w->type("four");
    t.w->h->click(t.w->id, 290, 990);  // focus elsewhere, no Enter
    t.w->draw(2);
    EXPECT_EQ(t.tags.size(), 3u);
    t.w->click("Add tag");
    t.w->enter();  // the kept text is confirmed now
    t.w->draw(2);
    EXPECT_EQ(t.tags, (std::vector<std::string>{"one", "two", "three", "four"}));

    // This tag sits in the middle, so the check after the click also shows that the remaining ones
    // keep their order.
    ASSERT_TRUE(t.w->click("tag:two"));
    EXPECT_EQ(t.tags, (std::vector<std::string>{"one", "three", "four"}));
}

TEST(TagsEditor, EmptyListShowsLabelAndField) {
    TagsWindow t;
    ASSERT_TRUE(t.w);
    t.w->draw(2);
    EXPECT_TRUE(t.w->has("Tags"));
    EXPECT_TRUE(t.w->has("Add tag"));
    // The colon matters: the field's own "tag-pending:" item does not start with "tag:", so it is
    // not taken for a chip.
    for (const auto& item : frame::recorded_items(t.w->h->imgui(t.w->id)))
        EXPECT_FALSE(item.label.starts_with("tag:"));
}

// [SECTION] Canvas properties

struct CanvasWindow {
    std::unique_ptr<PanelWindow> w = PanelWindow::open();
    editor::EditorDoc doc{blank_document(640, 480)};
    // The first colour is 0A, 14, 1E in hex, which gives the label "swatch #0A141E" clicked below.
    std::vector<core::Color> custom = {core::Color{10, 20, 30, 255}, core::Color{0, 0, 0, 0}};
    CanvasWindow() {
        if (w) w->body = [this](frame::Context&) { panels::canvas_props(doc, custom); };
    }
    std::string value(const char* row) {
        auto r = w->find(std::string(row) + ":value");
        return r ? r->label : "";
    }
};

TEST(CanvasProps, CanvasColourIsOneUndoStepAndMetadataTakesNone) {
    CanvasWindow c;
    ASSERT_TRUE(c.w);
    c.w->draw(2);
    EXPECT_TRUE(c.w->has("Canvas: 640 \u00d7 480 px"));
    EXPECT_TRUE(c.w->has("0 objects"));
    const auto revision = c.doc.document.revision();
    ASSERT_TRUE(c.w->click("color Canvas color"));
    ASSERT_TRUE(c.w->click("swatch #0A141E"));
    EXPECT_EQ(c.doc.document.canvas_color, (core::Color{10, 20, 30, 255}));
    EXPECT_EQ(undo_labels(c.doc.document), std::vector<std::string>{"Canvas Color"});
    EXPECT_GT(c.doc.document.revision(), revision);
    if (c.w->has("swatch #0A141E")) c.w->click("color Canvas color");  // a second click closes the menu
    c.w->draw(3);  // frames without a change take no step
    ASSERT_FALSE(c.w->has("swatch #0A141E"));
    EXPECT_EQ(c.doc.document.history().undo.size(), 1u);
    // The undo also empties the undo list, which is why the metadata checks further down can ask
    // for an empty one.
    c.doc.document.undo();
    EXPECT_EQ(c.doc.document.canvas_color, (core::Color{0, 0, 0, 0}));

    // Read after the undo, so the final comparison covers the metadata edits alone.
    const auto before = c.doc.document.revision();
    ASSERT_TRUE(c.w->click("Flagged"));
    EXPECT_TRUE(c.doc.document.meta.flagged);
    ASSERT_TRUE(c.w->click("url"));
    c.w->type(" ");
    // A lone blank is stored as it stands, while an emptied field is stored as no value rather
    // than as an empty string.
    EXPECT_EQ(c.doc.document.meta.url, std::optional<std::string>(" "));
    c.w->h->tap(c.w->id, frame::Key::Backspace);
    EXPECT_EQ(c.doc.document.meta.url, std::nullopt);
    EXPECT_TRUE(c.doc.document.history().undo.empty());
    EXPECT_EQ(c.doc.document.revision(), before);
}

TEST(CanvasProps, CaptureInfoRows) {
    struct Case {
        std::optional<std::string> app, window;
        bool app_row, window_row;
    };
    for (const Case& k : {Case{{}, {}, false, false}, Case{"Term", {}, true, false},
                          Case{"Term", "~/src", true, true}}) {
        CanvasWindow c;
        ASSERT_TRUE(c.w);
        auto& meta = c.doc.document.meta;
        meta.app_name = k.app;
        meta.window_title = k.window;
        meta.capture_type = core::CaptureType::StepCapture;
        // 2024-05-06 07:08 UTC, captured at +02:00.
        meta.created = core::LocalDateTime{1714979280, 0, 7200};
        c.w->draw(2);
        EXPECT_TRUE(c.w->has("Captured"));
        EXPECT_TRUE(c.w->has("Type"));
        EXPECT_EQ(c.w->has("App"), k.app_row);
        EXPECT_EQ(c.w->has("Window"), k.window_row);
    }
    // 07:08 UTC plus 7200 s is 09:08, and minus 18000 s is 02:08. The offset stored with the time
    // decides, not the time zone of the machine.
    EXPECT_EQ(panels::captured_text(core::LocalDateTime{1714979280, 0, 7200}), "2024-05-06 09:08");
    EXPECT_EQ(panels::captured_text(core::LocalDateTime{1714979280, 0, -18000}),
              "2024-05-06 02:08");
}

// [SECTION] Stamp library

struct StampWindow {
    std::unique_ptr<PanelWindow> w = PanelWindow::open(shell::UiTheme::Dark, 300, 1000);
    core::StampSource source = core::BuiltinStamp{"check"};
    panels::PanelState state;
    std::vector<vocabulary::Action> actions;
    int changes = 0;
    StampWindow() {
        if (w)
            w->body = [this](frame::Context& c) {
                // Starts false on each frame, so one pick adds one to changes however many frames
                // follow.
                bool changed = false;
                panels::stamp_library_ui(source, state, &c.textures(), actions, changed);
                changes += changed;
            };
    }
    // The mark on the chosen tile, "stamp-in-use:", has a dash where "stamp:" has its colon, so it
    // is not counted as a tile.
    std::size_t tiles() {
        std::size_t n = 0;
        for (const auto& item : frame::recorded_items(w->h->imgui(w->id)))
            n += item.label.starts_with("stamp:");
        return n;
    }
};

TEST(StampLibrary, CategoriesTilesAndTheCustomKeyRow) {
    StampWindow s;
    ASSERT_TRUE(s.w);
    s.w->draw(2);
    EXPECT_EQ(s.state.stamp_category, "Basic");
    std::size_t basic = 0;
    for (const auto& d : core::render::stamps::k_stamps) basic += d.category == "Basic";
    EXPECT_EQ(s.tiles(), basic);
    // The tiles are compared with the table and the table with this number, so adding a Basic
    // stamp means changing it here.
    EXPECT_EQ(basic, 27u);
    EXPECT_FALSE(s.w->has("custom-key"));

    ASSERT_TRUE(s.w->click("category:Keys"));
    EXPECT_EQ(s.tiles(), 31u);
    EXPECT_TRUE(s.w->has("custom-key"));
    // One character gives 43, two give 54, three give 64. U+2318 is three bytes in UTF-8 and still
    // counts as one character; an empty key and a stamp that is no key both get 40.
    for (auto [id, width] : {std::pair{"key:A", 43}, {"key:F1", 54}, {"key:Esc", 64},
                             {"key:\u2318", 43}, {"key:", 40}, {"thumbs-up", 40}}) {
        EXPECT_EQ(panels::stamp_tile_width(id), width) << id;
        // An id without a tile in this category is checked for its width alone. A shown tile's box
        // is 6 wider, so 49 for key:A.
        if (auto r = s.w->find(std::string("stamp:") + id)) {
            EXPECT_FLOAT_EQ(r->box.w, float(width + 6)) << id;
        }
    }
    ASSERT_TRUE(s.w->click("category:Badges"));
    EXPECT_FALSE(s.w->has("custom-key"));
}

TEST(StampLibrary, PicksKeyCapsEmojiAndImport) {
    StampWindow s;
    ASSERT_TRUE(s.w);
    s.w->draw(2);
    // The second click runs only if the first fails, so a single pick is made and changes stands
    // at 1.
    ASSERT_TRUE(s.w->click("stamp:thumbs-up") || s.w->click("stamp:" + std::string(
        core::render::stamps::k_stamps[1].key)));
    const std::string picked = std::get<core::BuiltinStamp>(s.source).id;
    EXPECT_EQ(s.changes, 1);
    s.w->draw(2);
    EXPECT_TRUE(s.w->has("stamp-in-use:" + picked));

    ASSERT_TRUE(s.w->click("category:Keys"));
    EXPECT_FALSE(s.w->has("stamp-in-use:" + picked));  // not shown in this category
    ASSERT_TRUE(s.w->click("Use"));  // an empty field does nothing
    EXPECT_EQ(std::get<core::BuiltinStamp>(s.source).id, picked);
    EXPECT_EQ(s.changes, 1);
    ASSERT_TRUE(s.w->click("custom-key"));
    s.w->type("Ctrl+Shift+P ");
    ASSERT_TRUE(s.w->click("Use"));
    EXPECT_EQ(std::get<core::BuiltinStamp>(s.source).id, "key:Ctrl+Shift+P ");  // untrimmed
    ASSERT_TRUE(s.w->click("stamp:key:Esc"));
    s.w->draw(2);
    EXPECT_TRUE(s.w->has("stamp-in-use:key:Esc"));

    EXPECT_FALSE(s.w->has("emoji"));
    ASSERT_TRUE(s.w->click("Emoji\u2026"));
    ASSERT_TRUE(std::holds_alternative<core::EmojiStamp>(s.source));
    EXPECT_EQ(std::get<core::EmojiStamp>(s.source).text, "\U0001F642");
    s.w->draw(2);
    EXPECT_TRUE(s.w->has("emoji"));
    ASSERT_TRUE(s.w->click("emoji"));
    // The emoji is one character but four bytes in UTF-8, so four presses empty the field
    // whichever a press removes. The source must stay an emoji stamp with empty text.
    for (int i = 0; i < 4; ++i) s.w->h->tap(s.w->id, frame::Key::Backspace);
    ASSERT_TRUE(std::holds_alternative<core::EmojiStamp>(s.source));
    EXPECT_EQ(std::get<core::EmojiStamp>(s.source).text, "");

    // Importing only queues an action for the caller; the chosen stamp must still be the emptied
    // emoji afterwards.
    const auto before = s.source;
    ASSERT_TRUE(s.w->click("Import image\u2026"));
    ASSERT_EQ(s.actions.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<vocabulary::action::ImportStamp>(s.actions[0]));
    EXPECT_EQ(s.source, before);
}

}  // namespace
}  // namespace qy::app::test

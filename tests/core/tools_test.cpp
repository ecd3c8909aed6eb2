/*
 * Holds the tool catalogue, prototypes, style functions, quick styles and JSON forms to exact
 * values. Most tests start from tools::default_proto, whose object keeps its kind in a variant;
 * they alter it through std::get, pass it to apply_style or set_primary_color, and compare what
 * moved with what stayed. The quick style tests feed palettes to generate_quick_styles and look
 * entries up by position, so the order of the generated list is part of what is fixed. The JSON
 * tests compare written text literally, then read altered text back. The tests share no state, so
 * each can run alone.
 */
#include "core/model/tools.hpp"

#include "core/model/tool_catalogue.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <set>

namespace {

using namespace qy::core;
namespace tools = qy::core::tools;

// Dereferences the parse result unchecked, so the text must be a valid colour. An eight-digit form
// ends with alpha: #FFE12BC8 has alpha C8, or 200.
Color hex(const char* text) { return *Color::from_hex(text); }

TEST(Tools, CatalogueOrderCodesAndLabels) {
    EXPECT_EQ(tools::label(Tool::Pointer), "Select");
    EXPECT_EQ(tools::label(Tool::MagicWand), "Magic Wand");
    EXPECT_EQ(tools::label(Tool::CutOut), "Cut Out");
    EXPECT_EQ(tools::label(Tool::EditText), "Edit Text");
    EXPECT_EQ(tools::index(Tool::EditText), 22u);
    EXPECT_EQ(tools::code(Tool::GrabText), "grab_text");
    // Casting a counter to Tool relies on the enumerators running from 0 to k_tool_count - 1
    // without gaps. The round trip also rules out two tools with one code, since a shared code
    // could lead back to only one of them.
    for (std::size_t i = 0; i < k_tool_count; ++i) {
        const Tool t = static_cast<Tool>(i);
        EXPECT_EQ(tools::from_code(tools::code(t)), t);
    }
    // Lookup is case-sensitive, and a word that is no tool code gives an empty optional, not a
    // fallback tool.
    EXPECT_EQ(tools::from_code("Arrow"), std::nullopt);
    EXPECT_EQ(tools::from_code("rectangle"), std::nullopt);
    // Every Alt-key shortcut picks one tool.
    std::set<char> keys;
    for (const tools::CatalogueEntry& e : tools::k_catalogue)
        if (e.key != 0) {
            // insert returns false in second when the key is already in the set, which is how a
            // shared shortcut is caught.
            EXPECT_TRUE(keys.insert(e.key).second) << e.code << " shares Alt+" << e.key;
        }
    // With duplicates ruled out above, the size of the set equals the number of entries that have
    // a key.
    EXPECT_EQ(keys.size(), k_tool_count - 2) << "only Select and Edit Text have no key";
}

TEST(Tools, PrototypesExistExactlyForDrawingTools) {
    // This list is compared with two separate sources, the prototype's existence and the
    // catalogue's draws_annotation flag. A new drawing tool therefore needs a prototype, the flag
    // and an entry here.
    const std::set<Tool> drawing = {
        Tool::Arrow,     Tool::Line, Tool::Text,       Tool::Callout, Tool::Shape,
        Tool::Stamp,     Tool::Blur, Tool::Simplify,   Tool::Step,    Tool::Magnify,
        Tool::Spotlight, Tool::Pen,  Tool::Highlighter};
    for (std::size_t i = 0; i < k_tool_count; ++i) {
        const Tool t = static_cast<Tool>(i);
        auto p = tools::default_proto(t);
        EXPECT_EQ(p.has_value(), drawing.contains(t)) << tools::code(t);
        EXPECT_EQ(tools::entry(t).draws_annotation, p.has_value()) << tools::code(t);
        // The checks below dereference p, which is empty for tools that draw nothing.
        if (!p) continue;
        EXPECT_EQ(p->id, 0u);
        EXPECT_EQ(p->opacity, 1.0f);
        const bool shadowed = t == Tool::Arrow || t == Tool::Callout || t == Tool::Step;
        // Three prototypes carry a shadow. The others must hold an empty optional, because
        // apply_style copies that emptiness too and so removes a shadow from its target.
        EXPECT_EQ(p->shadow.has_value(), shadowed) << tools::code(t);
        if (shadowed) {
            EXPECT_EQ(*p->shadow, (Shadow{Color{0, 0, 0, 110}, 3, 3, 6}));
        }
    }
    // A line is an ArrowObj with both heads off, not a kind of its own. It is copied out because
    // default_proto returns a temporary, and a reference into it would dangle.
    const auto line = std::get<ArrowObj>(tools::default_proto(Tool::Line)->kind);
    EXPECT_EQ(line.start_head, ArrowHead::None);
    EXPECT_EQ(line.end_head, ArrowHead::None);
    EXPECT_EQ(line.stroke.width, 4.0f);
    EXPECT_EQ(line.style, LineStyle::Uniform);
    // Every call builds a fresh value.
    auto a = *tools::default_proto(Tool::Pen);
    // The point goes into this copy alone. If calls handed out one shared prototype, the next pen
    // would start with a point already in it.
    std::get<PenObj>(a.kind).points.push_back({1, 2});
    EXPECT_TRUE(std::get<PenObj>(tools::default_proto(Tool::Pen)->kind).points.empty());
}

// apply_style changes its first argument and only reads the second. Within one kind the look is
// copied as well, while geometry, content and identity stay with the target.
TEST(Tools, ApplyStyleCopiesLookKeepsGeometry) {
    // Different kinds: only the envelope's opacity and shadow change.
    Object arrow = *tools::default_proto(Tool::Line);
    arrow.id = 7;
    arrow.rotation = 0.5f;
    arrow.locked = true;
    // A copy, since a reference to the live object would be compared with itself and pass whatever
    // had changed.
    const ArrowObj before = std::get<ArrowObj>(arrow.kind);
    Object callout = *tools::default_proto(Tool::Callout);
    callout.opacity = 0.5f;
    tools::apply_style(arrow, callout);
    EXPECT_EQ(arrow.opacity, 0.5f);
    EXPECT_EQ(arrow.shadow, callout.shadow);
    EXPECT_EQ(std::get<ArrowObj>(arrow.kind), before);
    EXPECT_EQ(arrow.id, 7u);
    EXPECT_EQ(arrow.rotation, 0.5f);
    EXPECT_TRUE(arrow.locked);

    // A style without a shadow removes the target's; the arrow prototype
    // gives a line one, and its heads.
    Object line = *tools::default_proto(Tool::Line);
    // The end point is geometry. Moving it first makes an end copied from the prototype show up in
    // the check below.
    std::get<ArrowObj>(line.kind).end = {300, 40};
    tools::apply_style(line, *tools::default_proto(Tool::Arrow));
    EXPECT_TRUE(line.shadow.has_value());
    EXPECT_EQ(std::get<ArrowObj>(line.kind).end_head, ArrowHead::Arrow);
    EXPECT_EQ(std::get<ArrowObj>(line.kind).end, (Point{300, 40}));
    tools::apply_style(line, *tools::default_proto(Tool::Line));
    EXPECT_FALSE(line.shadow.has_value());

    // Text: text, rectangle and auto height stay; the look is replaced.
    Object text = *tools::default_proto(Tool::Text);
    // The reference points into text's variant, so the later checks read the updated object. It
    // stays valid only while kind goes on holding the same TextObj, so apply_style must write into
    // it and not switch to another alternative.
    auto& t = std::get<TextObj>(text.kind);
    t.text = "hello";
    t.rect = {5, 6, 70, 80};
    t.auto_height = false;
    // One colour gives one colour style and, after it, the single fixed Text style, which back()
    // picks; six colours give seven in the default map. The proto is copied before the temporary
    // vector goes away.
    Object label = tools::generate_quick_styles(Tool::Text, {hex("#1F7AEB")}).back().proto;
    tools::apply_style(text, label);
    const auto& lt = std::get<TextObj>(label.kind);
    EXPECT_EQ(t.text, "hello");
    EXPECT_EQ(t.rect, (Rect{5, 6, 70, 80}));
    EXPECT_FALSE(t.auto_height);
    EXPECT_EQ(t.style, lt.style);
    EXPECT_EQ(t.background, lt.background);
    EXPECT_EQ(t.corner_radius, 6.0f);

    // Blur keeps `smart`; highlighter keeps `mode`.
    Object blur = *tools::default_proto(Tool::Blur);
    std::get<BlurObj>(blur.kind).smart = true;
    Object redact = *tools::default_proto(Tool::Blur);
    // A blur's mode counts as look and is copied, unlike the highlighter's member of the same
    // name, which stays with the target.
    std::get<BlurObj>(redact.kind).mode = SolidBlur{hex("#000000")};
    tools::apply_style(blur, redact);
    EXPECT_TRUE(std::get<BlurObj>(blur.kind).smart);
    EXPECT_EQ(std::get<BlurObj>(blur.kind).mode, BlurMode(SolidBlur{hex("#000000")}));
    Object hl = *tools::default_proto(Tool::Highlighter);
    std::get<HighlighterObj>(hl.kind).mode = HighlightMode::Freehand;
    Object hl_style = *tools::default_proto(Tool::Highlighter);
    std::get<HighlighterObj>(hl_style.kind).width = 3;
    tools::apply_style(hl, hl_style);
    EXPECT_EQ(std::get<HighlighterObj>(hl.kind).mode, HighlightMode::Freehand);
    EXPECT_EQ(std::get<HighlighterObj>(hl.kind).width, 3.0f);
}

// On a filled callout or step the text turns black over bright colours and white over dark ones. A
// changed threshold must still leave green #2EB84F on the white side and yellow #FFE12B on the
// black side.
TEST(Tools, PrimaryColorContrastRule) {
    struct Case {
        const char* color;
        const char* text;
    };
    const Case cases[] = {
        {"#FFE12B", "#000000"}, {"#1F7AEB", "#FFFFFF"}, {"#2EB84F", "#FFFFFF"},
        {"#FFFFFF", "#000000"}, {"#2B2B2B", "#FFFFFF"},
    };
    for (const auto& c : cases) {
        // Names the background colour in a failure, as the comparisons alone would not tell which
        // case is running.
        SCOPED_TRACE(c.color);
        ObjectKind callout = tools::default_proto(Tool::Callout)->kind;
        tools::set_primary_color(callout, hex(c.color));
        EXPECT_EQ(std::get<CalloutObj>(callout).text_style.color, hex(c.text));
        EXPECT_EQ(std::get<CalloutObj>(callout).fill, Paint(SolidPaint{hex(c.color)}));
        ObjectKind step = tools::default_proto(Tool::Step)->kind;
        tools::set_primary_color(step, hex(c.color));
        EXPECT_EQ(std::get<StepObj>(step).text_color, hex(c.text));
    }
    // A gradient step with no stops: only the text colour changes.
    ObjectKind step = tools::default_proto(Tool::Step)->kind;
    // Without stops there is no first stop to recolour, and an unguarded index would run past the
    // end of the list.
    std::get<StepObj>(step).fill = LinearPaint{};
    tools::set_primary_color(step, hex("#FFFFFF"));
    EXPECT_EQ(std::get<StepObj>(step).fill, Paint(LinearPaint{}));
    EXPECT_EQ(std::get<StepObj>(step).text_color, hex("#000000"));
}

TEST(Tools, PrimaryColorPerKind) {
    const Color blue = hex("#1F7AEB");
    // A callout without a fill but with a stroke: text and stroke take the
    // colour itself, whatever its brightness.
    ObjectKind callout = tools::default_proto(Tool::Callout)->kind;
    auto& c = std::get<CalloutObj>(callout);
    // Removing the fill takes the contrast rule out of play. White would give black text under
    // that rule, so white text proves the other branch ran.
    c.fill.reset();
    c.stroke = Stroke{hex("#000000"), 2, DashStyle::Dot};
    tools::set_primary_color(callout, hex("#FFFFFF"));
    EXPECT_EQ(c.text_style.color, hex("#FFFFFF"));
    EXPECT_EQ(c.stroke->color, hex("#FFFFFF"));

    // A shape with fill and stroke: only the stroke.
    ObjectKind shape = tools::default_proto(Tool::Shape)->kind;
    std::get<ShapeObj>(shape).fill = Paint(SolidPaint{hex("#00FF00")});
    tools::set_primary_color(shape, blue);
    EXPECT_EQ(std::get<ShapeObj>(shape).stroke->color, blue);
    EXPECT_EQ(std::get<ShapeObj>(shape).fill, Paint(SolidPaint{hex("#00FF00")}));
    // Without a stroke the gradient's first stop.
    std::get<ShapeObj>(shape).stroke.reset();
    // The two stops differ in colour, so recolouring both can be told from recolouring only the
    // first.
    std::get<ShapeObj>(shape).fill = Paint(RadialPaint{{{0, hex("#000000")}, {1, hex("#111111")}}});
    tools::set_primary_color(shape, blue);
    EXPECT_EQ(std::get<RadialPaint>(*std::get<ShapeObj>(shape).fill).stops[0].color, blue);
    EXPECT_EQ(std::get<RadialPaint>(*std::get<ShapeObj>(shape).fill).stops[1].color,
              hex("#111111"));

    ObjectKind hl = tools::default_proto(Tool::Highlighter)->kind;
    tools::set_primary_color(hl, hex("#EF3B2D"));
    // An opaque colour goes in and comes out with alpha C8, 200 of 255, so the highlighter stays
    // translucent whatever colour is picked.
    EXPECT_EQ(std::get<HighlighterObj>(hl).color.to_hex(), "#EF3B2DC8");

    ObjectKind stamp = tools::default_proto(Tool::Stamp)->kind;
    tools::set_primary_color(stamp, blue);
    EXPECT_EQ(std::get<StampObj>(stamp).tint, blue);

    // These kinds take no primary colour. Comparing the whole variant catches a change in any
    // compared member, not just in a colour.
    for (Tool t : {Tool::Blur, Tool::Spotlight}) {
        ObjectKind k = tools::default_proto(t)->kind;
        const ObjectKind before = k;
        tools::set_primary_color(k, blue);
        EXPECT_EQ(k, before) << tools::code(t);
    }
    // An image is left alone in the same way; it is default-built here instead of taken from a
    // tool.
    ObjectKind image = ImageObj{};
    const ObjectKind image_before = image;
    tools::set_primary_color(image, blue);
    EXPECT_EQ(image, image_before);
}

// Reduces the styles to their names in order, so a single comparison covers count, spelling and
// order.
std::vector<std::string> names(const std::vector<QuickStyle>& styles) {
    std::vector<std::string> out;
    for (const auto& s : styles) out.push_back(s.name);
    return out;
}

TEST(Tools, GeneratedQuickStyles) {
    // Tools that draw nothing get no styles even with a palette. Line gets none without one
    // because it has colour styles only: six colours give exactly six in the default map.
    EXPECT_TRUE(tools::generate_quick_styles(Tool::Pointer, {hex("#FFFFFF")}).empty());
    EXPECT_TRUE(tools::generate_quick_styles(Tool::Crop, {hex("#FFFFFF")}).empty());
    EXPECT_TRUE(tools::generate_quick_styles(Tool::Line, {}).empty());

    // The five fixed arrow styles exist even without a palette; #EF3B2D then stands in for the
    // missing first colour.
    const auto empty_arrow = tools::generate_quick_styles(Tool::Arrow, {});
    EXPECT_EQ(names(empty_arrow),
              (std::vector<std::string>{"Classic", "Double", "Curved", "Sketch", "Pointer"}));
    for (const auto& s : empty_arrow)
        EXPECT_EQ(std::get<ArrowObj>(s.proto.kind).stroke.color, hex("#EF3B2D"));

    // The result has one numbered style per colour, then the fixed ones, so indices 0 and 1 are
    // colours and 2 to 6 are fixed. The first colour is translucent to show that the fixed styles
    // take it over with its alpha.
    const auto arrows =
        tools::generate_quick_styles(Tool::Arrow, {hex("#FFE12BC8"), hex("#1F7AEB")});
    EXPECT_EQ(names(arrows), (std::vector<std::string>{"Arrow 1", "Arrow 2", "Classic", "Double",
                                                       "Curved", "Sketch", "Pointer"}));
    EXPECT_EQ(std::get<ArrowObj>(arrows[1].proto.kind).stroke.color, hex("#1F7AEB"));
    for (std::size_t i = 2; i < arrows.size(); ++i) {
        const auto& a = std::get<ArrowObj>(arrows[i].proto.kind);
        EXPECT_EQ(a.stroke.color, hex("#FFE12BC8")) << arrows[i].name;
        EXPECT_EQ(a.stroke.width, a.style == LineStyle::Uniform ? 5.0f : 8.0f) << arrows[i].name;
    }
    // Two colour styles, then Classic at 2 and Double at 3, put Curved at 4.
    const auto& curved = std::get<ArrowObj>(arrows[4].proto.kind);
    // ASSERT ends the test here, before an empty control would be dereferenced.
    ASSERT_TRUE(curved.control.has_value());
    EXPECT_EQ(*curved.control, (Point{60, -50}));
    EXPECT_EQ(curved.end_head, ArrowHead::Swept);
    EXPECT_EQ(arrows[4].proto.shadow, tools::standard_shadow());  // the envelope stays

    const auto shapes = tools::generate_quick_styles(Tool::Shape, {hex("#FFE12BC8")});
    // One colour style at 0 puts Filled, the third fixed shape, at 3; the name check guards that
    // index.
    const auto& filled = std::get<ShapeObj>(shapes[3].proto.kind);
    ASSERT_EQ(shapes[3].name, "Filled");
    // Filled keeps the palette's red, green and blue but sets its own alpha: C8 is replaced by DC,
    // not multiplied with it.
    EXPECT_EQ(filled.fill, Paint(SolidPaint{hex("#FFE12BDC")}));
    EXPECT_FALSE(filled.stroke.has_value());

    const Theme ocean = Theme::builtin()[1];
    const auto callouts = tools::generate_quick_styles(Tool::Callout, ocean.colors);
    // Six theme colours and five fixed callouts make 11, with the fixed ones at 6 to 10. ASSERT
    // protects the indexing that follows.
    ASSERT_EQ(callouts.size(), 11u);
    for (std::size_t i : {6u, 7u, 9u})  // Box, Oval, Pill keep the prototype's colours
        EXPECT_EQ(std::get<CalloutObj>(callouts[i].proto.kind).fill,
                  Paint(SolidPaint{hex("#EF3B2D")}))
            << callouts[i].name;
    const auto& cloud = std::get<CalloutObj>(callouts[8].proto.kind);
    EXPECT_EQ(callouts[8].name, "Cloud");
    EXPECT_EQ(cloud.stroke->color, hex("#005F73"));
    // With no fill behind it, the text has the stroke's colour, the same outcome set_primary_color
    // gives an unfilled callout.
    const auto& underline = std::get<CalloutObj>(callouts[10].proto.kind);
    EXPECT_EQ(underline.stroke->color, hex("#005F73"));
    EXPECT_EQ(underline.text_style.color, hex("#005F73"));
    EXPECT_FALSE(underline.fill.has_value());

    // Blur colour styles are plain copies of the prototype.
    const auto blurs = tools::generate_quick_styles(Tool::Blur, Theme::builtin()[0].colors);
    // Indices 0 and 5 are the first and last of the six colour styles, so their equality shows
    // that the palette sets their number but not their look.
    EXPECT_EQ(blurs[0].proto, blurs[5].proto);
    EXPECT_EQ(blurs[0].proto, *tools::default_proto(Tool::Blur));
}

TEST(Tools, DefaultQuickStylesAndThemes) {
    const auto themes = Theme::builtin();
    // ASSERT, because themes[3] would be out of range with fewer.
    ASSERT_EQ(themes.size(), 4u);
    EXPECT_EQ(themes[3].name, "Monochrome");
    for (const auto& t : themes) EXPECT_EQ(t.colors.size(), 6u);

    const QuickStyleMap map = tools::default_quick_styles();
    // Each count is the six palette colours plus the tool's fixed styles: Arrow 6 + 5 = 11, Blur 6
    // + 3 = 9, Pen 6 + 0 = 6. The rows must stand in tool order, because vectors compare element
    // by element and the map is walked in that order.
    const std::vector<std::pair<Tool, std::size_t>> expected = {
        {Tool::Arrow, 11},     {Tool::Line, 6},    {Tool::Text, 7},      {Tool::Callout, 11},
        {Tool::Shape, 10},     {Tool::Stamp, 6},   {Tool::Blur, 9},      {Tool::Simplify, 9},
        {Tool::Step, 9},       {Tool::Magnify, 6}, {Tool::Spotlight, 6}, {Tool::Pen, 6},
        {Tool::Highlighter, 6}};
    std::vector<std::pair<Tool, std::size_t>> got;
    std::size_t total = 0;
    for (const auto& [tool, styles] : map) {
        got.emplace_back(tool, styles.size());
        total += styles.size();
    }
    EXPECT_EQ(got, expected);
    EXPECT_EQ(total, 102u);
    // With Basic: black text on yellow and white, white on the others.
    const auto& callouts = map.at(Tool::Callout);
    // Indexed like Basic's palette: entries 1 and 5 belong to #FFE12B and #FFFFFF.
    const char* texts[] = {"#FFFFFF", "#000000", "#FFFFFF", "#FFFFFF", "#FFFFFF", "#000000"};
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_EQ(std::get<CalloutObj>(callouts[i].proto.kind).text_style.color, hex(texts[i]))
            << i;
    EXPECT_EQ(std::get<HighlighterObj>(map.at(Tool::Highlighter)[0].proto.kind).color.to_hex(),
              "#EF3B2DC8");
}

}  // namespace

#include "core/json/json.hpp"
#include "core/model/tools_json.hpp"

namespace {

using qy::json::from_json;
using qy::json::to_json;

TEST(ToolsJson, NamesAndToolKeyedMaps) {
    EXPECT_EQ(to_json(std::vector<Tool>{Tool::Arrow, Tool::MagicWand}, qy::json::Form::Compact),
              R"(["arrow","magic_wand"])");
    EXPECT_FALSE(from_json<std::vector<Tool>>(R"(["Arrow"])"));
    EXPECT_FALSE(from_json<std::vector<Tool>>(R"(["rectangle"])"));
    // Spelling differs between enums: HoleFill is written with a capital while tools and cut
    // orientations are lower case, and reading accepts neither in the other's case.
    EXPECT_EQ(to_json(HoleFill::Smart, qy::json::Form::Compact), R"("Smart")");
    EXPECT_FALSE(from_json<HoleFill>(R"("smart")"));
    // Reading also takes an enum value as an object with that value as its key and null as
    // content, though writing gives the plain string.
    EXPECT_EQ(*from_json<CutOrientation>(R"({"vertical":null})"), CutOrientation::Vertical);
    EXPECT_FALSE(from_json<CutStyle>(R"("Torn")"));

    // Keys in any order are kept in tool order; a repeated tool keeps the
    // later value; an unknown key fails the map.
    using M = std::map<Tool, std::vector<int>>;
    auto m = from_json<M>(R"({"text":[1],"arrow":[2],"line":[],"text":[3]})");
    ASSERT_TRUE(m) << m.error().to_string();
    EXPECT_EQ(to_json(*m, qy::json::Form::Compact), R"({"arrow":[2],"line":[],"text":[3]})");
    // The valid entry comes first, so a reader that kept what it had understood would return a map
    // here. The error has to name the offending key.
    auto bad = from_json<M>(R"({"arrow":[1],"Arrow":[2]})");
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().to_string().find("Arrow"), std::string::npos) << bad.error().to_string();
    EXPECT_FALSE(from_json<M>("[]"));
}

TEST(ToolsJson, ToolSettingsRecord) {
    // Fixes the text to the byte: member order, the .0 on a whole float, null for an absent
    // aspect. The cases further down cut fragments out of this string, so they depend on its exact
    // spelling.
    const std::string written = to_json(ToolSettings{}, qy::json::Form::Compact);
    EXPECT_EQ(written,
              R"({"fill_paint":{"type":"solid","color":"#EF3B2D"},"fill_tolerance":24,)"
              R"("eraser_width":20.0,"eraser_square":false,"cut_orientation":"vertical",)"
              R"("cut_style":"straight","selection_shape":"rectangle","hole_fill":"Smart",)"
              R"("wand_tolerance":24,"wand_contiguous":true,"step_sequence_restart":false,)"
              R"("stamp_id":"check","crop_aspect":null,"select_after_draw":true})");

    // Every key but crop_aspect is required; unknown keys are skipped.
    const std::pair<const char*, const char*> members[] = {
        {"fill_paint", R"({"type":"solid","color":"#EF3B2D"})"},
        {"fill_tolerance", "24"},
        {"eraser_width", "20.0"},
        {"eraser_square", "false"},
        {"cut_orientation", R"("vertical")"},
        {"cut_style", R"("straight")"},
        {"selection_shape", R"("rectangle")"},
        {"hole_fill", R"("Smart")"},
        {"wand_tolerance", "24"},
        {"wand_contiguous", "true"},
        {"step_sequence_restart", "false"},
        {"stamp_id", R"("check")"},
        {"crop_aspect", "null"},
        {"select_after_draw", "true"},
    };
    // Rebuilds the record from the table without the named key. A key the table does not have
    // leaves the record whole.
    auto without = [&](std::string_view key) {
        std::string out = "{";
        for (const auto& [k, v] : members) {
            if (k == key) continue;
            // out begins with the brace, so a size above 1 means a member has been written.
            // Dropping the first member thus leaves no leading comma.
            if (out.size() > 1) out += ",";
            out += fmt::format("\"{}\":{}", k, v);
        }
        return out + "}";
    };
    // Shows that table and writer agree before anything is left out; otherwise a failed read below
    // might come from the table itself.
    EXPECT_EQ(without(""), written);
    auto no_aspect = from_json<ToolSettings>(without("crop_aspect"));
    ASSERT_TRUE(no_aspect) << no_aspect.error().to_string();
    EXPECT_EQ(*no_aspect, ToolSettings{});
    // A sample of the required keys, from the middle and the end of the record, each of which the
    // error must mention.
    for (const char* key : {"stamp_id", "fill_paint", "hole_fill", "select_after_draw"}) {
        auto r = from_json<ToolSettings>(without(key));
        ASSERT_FALSE(r) << key;
        EXPECT_NE(r.error().to_string().find(key), std::string::npos) << r.error().to_string();
    }

    // Each case swaps one fragment of the written record. For fill_tolerance 255 passes and 256
    // fails, and wand_tolerance refuses -1. A repeated key is an error in a record, whereas in a
    // tool-keyed map the later value wins.
    struct Case {
        std::string_view from, to;
        bool ok;
    };
    const Case cases[] = {
        {R"("crop_aspect":null)", R"("crop_aspect":[16,9])", true},
        {R"("fill_tolerance":24)", R"("fill_tolerance":255,"comment":"x")", true},
        {R"("fill_tolerance":24)", R"("fill_tolerance":256)", false},
        {R"("wand_tolerance":24)", R"("wand_tolerance":-1)", false},
        {R"("hole_fill":"Smart")", R"("hole_fill":"smart")", false},
        {R"("cut_orientation":"vertical")", R"("cut_orientation":"horizontal")", true},
        {R"("stamp_id":"check")", R"("stamp_id":"check","stamp_id":"x")", false},
    };
    for (const auto& c : cases) {
        std::string text = written;
        // from must occur in the text: otherwise find gives npos and replace throws
        // std::out_of_range.
        text.replace(text.find(c.from), c.from.size(), c.to);
        SCOPED_TRACE(text);
        auto r = from_json<ToolSettings>(text);
        // The message is also built when a read succeeds unexpectedly, and then there is no error
        // to ask for, hence the conditional.
        ASSERT_EQ(r.has_value(), c.ok) << (r ? "" : r.error().to_string());
    }
    // The default settings cover only a null aspect, so a set one makes the round trip here.
    ToolSettings aspect;
    aspect.crop_aspect = std::pair<std::uint32_t, std::uint32_t>{16, 9};
    const std::string aspect_text = to_json(aspect, qy::json::Form::Compact);
    EXPECT_NE(aspect_text.find(R"("crop_aspect":[16,9])"), std::string::npos) << aspect_text;
    EXPECT_EQ(*from_json<ToolSettings>(aspect_text), aspect);
}

TEST(ToolsJson, QuickStylesAndThemesNeedBothKeys) {
    const Theme basic = Theme::builtin().front();
    EXPECT_EQ(
        to_json(basic, qy::json::Form::Compact),
        R"({"name":"Basic","colors":["#EF3B2D","#FFE12B","#1F7AEB","#2EB84F","#2B2B2B","#FFFFFF"]})");
    EXPECT_FALSE(from_json<Theme>(R"({"name":"x"})"));
    EXPECT_FALSE(from_json<Theme>(R"({"colors":[]})"));
    // The three-digit form doubles each digit, so #ABC becomes AABBCC. The keys stand in the
    // opposite order to the written form, and the unknown x is skipped.
    EXPECT_EQ(*from_json<Theme>(R"({"colors":["#ABC","#11223380"],"name":"n","x":1})"),
              (Theme{"n", {hex("#AABBCC"), Color{0x11, 0x22, 0x33, 0x80}}}));

    // Every default quick style survives its JSON form, the map in tool order.
    const QuickStyleMap map = tools::default_quick_styles();
    const std::string text = to_json(map);
    auto back = from_json<QuickStyleMap>(text);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, map);
    EXPECT_LT(text.find("\"arrow\""), text.find("\"line\""));
    EXPECT_LT(text.find("\"line\""), text.find("\"text\""));
    // Spotlight before pen is what tells tool order from alphabetical order.
    EXPECT_LT(text.find("\"spotlight\""), text.find("\"pen\""));
    EXPECT_FALSE(from_json<QuickStyle>(R"({"name":"x"})"));
}

}  // namespace

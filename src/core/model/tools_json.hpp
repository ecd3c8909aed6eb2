/*
 * Teaches the JSON codec how the tool enums and tool records look as text. Each Describe
 * specialisation is a compile-time table: enums pair their values with names, and records pair
 * field names with member pointers. The map codec works by hand because its keys are enum names:
 * writing gets them from tools::code, reading turns them back with tools::from_code, and an
 * unknown key is reported with the names in the Tool table. Those names therefore have to agree in
 * all three places.
 */
#pragma once
// The JSON form of the tool records: tools and the tool settings' enums as
// their names, and maps keyed by tool as objects whose keys are tool names,
// written in tool order.

#include "core/json/codec.hpp"
#include "core/json/describe.hpp"
#include "core/model/object_json.hpp"
#include "core/model/tools.hpp"

namespace qy::json {

// No enumerator is written beside its name, so position is the only link: the list must keep the
// order of core::Tool. Counting from 0, entry 10 is "magic_wand" and Tool::MagicWand is 10.
template <>
struct Describe<core::Tool> {
    static constexpr auto desc = enumeration<core::Tool>(
        "Tool", {"pointer",  "arrow",   "line",    "text",      "callout",    "shape",
                 "stamp",    "fill",    "move",    "selection", "magic_wand", "blur",
                 "simplify", "step",    "magnify", "spotlight", "pen",        "highlighter",
                 "crop",     "cut_out", "eraser",  "grab_text", "edit_text"});
};
template <>
struct Describe<core::SelectionShape> {
    static constexpr auto desc = enumeration<core::SelectionShape>(
        "SelectionShape", {"rectangle", "ellipse", "freehand", "polygon"});
};
// These names are capitalised, unlike those of the other enums here; the spelling is part of the
// stored form.
template <>
struct Describe<core::HoleFill> {
    static constexpr auto desc =
        enumeration<core::HoleFill>("HoleFill", {"Transparent", "Canvas", "Smart"});
};
template <>
struct Describe<core::CutOrientation> {
    static constexpr auto desc =
        enumeration<core::CutOrientation>("CutOrientation", {"vertical", "horizontal"});
};
template <>
struct Describe<core::CutStyle> {
    static constexpr auto desc =
        enumeration<core::CutStyle>("CutStyle", {"straight", "sawtooth", "wave", "torn"});
};

// A map keyed by tool: keys in any order on reading, each a tool name; a
// tool named twice keeps the later value. Written in tool order.
template <class U, class C, class A>
struct Codec<std::map<core::Tool, U, C, A>> {
    using Map = std::map<core::Tool, U, C, A>;
    static void write(Writer& w, const Map& m) {
        w.begin_object();
        for (const auto& [tool, v] : m) {
            w.key(core::tools::code(tool));
            Codec<U>::write(w, v);
        }
        w.end_object();
    }
    template <class Src>
    static bool read(Src& src, Map& out) {
        if (src.peek() != Kind::Object) return src.invalid_type("a map keyed by tool");
        typename Src::Cursor c;
        if (!src.enter_object(c)) return false;
        // Entries gather in a local map, so a failure part-way leaves the caller's map as it was.
        Map result;
        std::string_view key;
        int r;
        // A result of 1 means another key was read; a negative one ends the loop as a failure,
        // checked below.
        while ((r = src.next_key(c, key)) == 1) {
            const auto tool = core::tools::from_code(key);
            if (!tool) {
                constexpr auto& codes = Describe<core::Tool>::desc.codes;
                src.fail_later(detail::unknown_variant(key, codes.data(), codes.size()));
                return src.leave_object(c, false);
            }
            U value{};
            if (!src.member(c)) return false;
            decltype(auto) ch = src.child(c);
            if (!Codec<U>::read(ch, value)) return src.leave_object(c, false);
            // Assigning through the index is what lets a repeated tool replace its earlier value;
            // emplace would keep the first.
            result[*tool] = std::move(value);
        }
        if (r < 0) return false;
        if (!src.leave_object(c, true)) return false;
        out = std::move(result);
        return true;
    }
};

template <>
struct Describe<core::ToolSettings> {
    using T = core::ToolSettings;
    // Only crop_aspect is opt, matching its std::optional member; the other fields are req.
    static constexpr auto desc = record<T>(
        "ToolSettings", req("fill_paint", &T::fill_paint),
        req("fill_tolerance", &T::fill_tolerance), req("eraser_width", &T::eraser_width),
        req("eraser_square", &T::eraser_square), req("cut_orientation", &T::cut_orientation),
        req("cut_style", &T::cut_style), req("selection_shape", &T::selection_shape),
        req("hole_fill", &T::hole_fill), req("wand_tolerance", &T::wand_tolerance),
        req("wand_contiguous", &T::wand_contiguous),
        req("step_sequence_restart", &T::step_sequence_restart), req("stamp_id", &T::stamp_id),
        opt("crop_aspect", &T::crop_aspect), req("select_after_draw", &T::select_after_draw));
};
template <>
struct Describe<core::QuickStyle> {
    using T = core::QuickStyle;
    static constexpr auto desc =
        record<T>("QuickStyle", req("name", &T::name), req("proto", &T::proto));
};
template <>
struct Describe<core::Theme> {
    using T = core::Theme;
    static constexpr auto desc =
        record<T>("Theme", req("name", &T::name), req("colors", &T::colors));
};

}  // namespace qy::json

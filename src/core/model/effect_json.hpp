/*
 * Describes at compile time how effects and their parts map to JSON, so that the codec works from
 * descriptions instead of a hand-written reader and writer per type. Enumerations borrow their
 * code tables from effect.hpp, records pair each key with a member pointer, and the two variants
 * pair a tag table with their alternatives by position. The effect description ties the parts
 * together, and the extern declarations at the end keep its codec from being instantiated in
 * including files.
 */
#pragma once
// The JSON form of effects: each effect an object tagged by "effect" (read
// straight from the text; its body buffered), the watermark source tagged by
// "kind" (an index allowed), the two boolean sub-records and the five codes.
// Effect lists are plain arrays: Codec<std::vector<Effect>>.

#include "core/model/effect.hpp"
#include "core/json/describe.hpp"

namespace qy::json {

// [SECTION] Enumerations

template <class E>
constexpr EnumDesc<E, core::EnumCodes<E>::codes.size()> effect_enum() {
    // The table's length becomes part of the descriptor type, and a code belongs to the enumerator
    // whose value equals its position: Anchor::Center is 4 and codes[4] is "center". Reordering an
    // enumeration therefore means reordering its codes.
    return {core::EnumCodes<E>::name, core::EnumCodes<E>::codes};
}

template <>
struct Describe<core::EdgeStyle> {
    static constexpr auto desc = effect_enum<core::EdgeStyle>();
};
template <>
struct Describe<core::ColorFilter> {
    static constexpr auto desc = effect_enum<core::ColorFilter>();
};
template <>
struct Describe<core::InfoPosition> {
    static constexpr auto desc = effect_enum<core::InfoPosition>();
};
template <>
struct Describe<core::Anchor> {
    static constexpr auto desc = effect_enum<core::Anchor>();
};
template <>
struct Describe<core::CurlCorner> {
    static constexpr auto desc = effect_enum<core::CurlCorner>();
};

// [SECTION] Sub-records

template <>
struct Describe<core::Sides> {
    using T = core::Sides;
    // All four keys are required, so an object such as {"top": true} is refused; the false
    // initialisers in the struct do not stand in for missing sides.
    static constexpr auto desc = record<T>("Sides", req("top", &T::top), req("right", &T::right),
                                           req("bottom", &T::bottom), req("left", &T::left));
};

template <>
struct Describe<core::CaptureInfoFields> {
    using T = core::CaptureInfoFields;
    static constexpr auto desc = record<T>(
        "CaptureInfoFields", req("date_time", &T::date_time), req("application", &T::application),
        req("window_title", &T::window_title), req("url", &T::url), req("os", &T::os),
        req("dimensions", &T::dimensions), req("user", &T::user));
};

template <>
struct Describe<core::WatermarkText> {
    using T = core::WatermarkText;
    static constexpr auto desc =
        record<T>("Text", req("text", &T::text), req("color", &T::color), req("size", &T::size));
};
template <>
struct Describe<core::WatermarkImage> {
    using T = core::WatermarkImage;
    // The image goes through the ImageRef codec, which writes only the asset id; after reading,
    // the source holds a placeholder until the pixels are supplied.
    static constexpr auto desc =
        record<T>("Image", req("image", &T::image), req("scale", &T::scale));
};
template <>
struct Describe<core::WatermarkSource> {
    // The order must match the alternatives of WatermarkSource: index 0 is WatermarkText, index 1
    // is WatermarkImage.
    static constexpr std::string_view codes[] = {"text", "image"};
    static constexpr auto desc = tagged<core::WatermarkSource>("WatermarkSource", "kind", codes);
};

// [SECTION] Effects

template <>
struct Describe<core::EffectBorder> {
    using T = core::EffectBorder;
    static constexpr auto desc =
        record<T>("Border", req("color", &T::color), req("width", &T::width));
};
template <>
struct Describe<core::EffectShadow> {
    using T = core::EffectShadow;
    static constexpr auto desc = record<T>(
        "Shadow", req("color", &T::color), req("opacity", &T::opacity),
        req("offset_x", &T::offset_x), req("offset_y", &T::offset_y), req("blur", &T::blur));
};
template <>
struct Describe<core::EffectEdges> {
    using T = core::EffectEdges;
    // A missing seed reads as 0, not as the 7 of the default edges effect.
    static constexpr auto desc =
        record<T>("Edges", req("style", &T::style), req("sides", &T::sides), req("size", &T::size),
                  def("seed", &T::seed));
};
template <>
struct Describe<core::EffectPerspective> {
    using T = core::EffectPerspective;
    static constexpr auto desc =
        record<T>("Perspective", req("rotation", &T::rotation), req("tilt", &T::tilt));
};
template <>
struct Describe<core::EffectReflection> {
    using T = core::EffectReflection;
    static constexpr auto desc = record<T>("Reflection", req("size", &T::size),
                                           req("opacity", &T::opacity), req("gap", &T::gap));
};
template <>
struct Describe<core::EffectFilter> {
    using T = core::EffectFilter;
    static constexpr auto desc = record<T>("Filter", req("filter", &T::filter));
};
template <>
struct Describe<core::EffectColorAdjust> {
    using T = core::EffectColorAdjust;
    static constexpr auto desc =
        record<T>("ColorAdjust", req("brightness", &T::brightness), req("contrast", &T::contrast),
                  req("saturation", &T::saturation), req("hue", &T::hue));
};
template <>
struct Describe<core::EffectFade> {
    using T = core::EffectFade;
    static constexpr auto desc = record<T>("Fade", req("sides", &T::sides), req("size", &T::size));
};
template <>
struct Describe<core::EffectCaptureInfo> {
    using T = core::EffectCaptureInfo;
    // The fields key holds an object of its own with seven required flags, and position is stored
    // as "top" or "bottom".
    static constexpr auto desc =
        record<T>("CaptureInfo", req("fields", &T::fields), req("position", &T::position),
                  req("background", &T::background), req("text_color", &T::text_color),
                  req("font_size", &T::font_size));
};
template <>
struct Describe<core::EffectWatermark> {
    using T = core::EffectWatermark;
    // The source key nests a second tagged object with its own "kind". The underlay and tiled keys
    // may be absent and then read as false, while the other three are required.
    static constexpr auto desc = record<T>("Watermark", req("source", &T::source),
                                           req("anchor", &T::anchor), req("opacity", &T::opacity),
                                           def("underlay", &T::underlay), def("tiled", &T::tiled));
};
template <>
struct Describe<core::EffectPageCurl> {
    using T = core::EffectPageCurl;
    static constexpr auto desc =
        record<T>("PageCurl", req("corner", &T::corner), req("size", &T::size));
};
template <>
struct Describe<core::EffectRoundCorners> {
    using T = core::EffectRoundCorners;
    static constexpr auto desc = record<T>("RoundCorners", req("radius", &T::radius));
};

template <>
struct Describe<core::Effect> {
    // The tags come from the same array that Effect::tag() indexes, so the JSON tag and tag()
    // agree. Their order has to follow EffectVariant: index 2, for example, is both "edges" and
    // EffectEdges. A thirteenth variant needs the 12 here raised as well.
    static constexpr auto desc =
        TaggedDesc<core::Effect, 12>{"Effect", "effect", core::Effect::tags};
};

// Effects are read and written with documents, presets and settings; their
// codec's work is compiled once, in effect_json.cpp.
namespace detail {
// Each declaration needs its matching definition in effect_json.cpp, or callers fail to link. They
// stand after the Describe specialisations because a specialisation must be declared before
// anything instantiates it.
extern template void write_tagged(Writer&, const core::Effect&);
extern template bool read_tagged(Text&, core::Effect&);
extern template bool read_tagged(Buffer&, core::Effect&);
}  // namespace detail

}  // namespace qy::json

/*
 * Maps annotation objects to JSON through compile-time descriptors that the codec looks up as
 * Describe<T>. Enumerations borrow their names and codes from the model, records pair each key
 * with a member pointer, and tagged values pair a list of codes with the alternatives of a
 * variant. An Object is the envelope: its kind is one of thirteen records, each read whole by a
 * function chosen by variant index. Keys, codes and their order make up the stored form, so
 * changing them changes which existing data can be read.
 */
#pragma once
// The JSON form of annotation objects: every record's keys in declaration
// order, its required keys and defaults, the enumeration codes and the tags
// ("type" for the kind, "source" for a stamp source, "mode" for a blur mode).

#include "core/json/codec.hpp"
#include "core/json/describe.hpp"
#include "core/model/object.hpp"

namespace qy::json {

// [SECTION] Enumerations

template <class E>
constexpr EnumDesc<E, core::EnumCodes<E>::codes.size()> object_enum() {
    // The model's EnumCodes is the single source for both name and codes, and the array size in
    // the return type follows from it, so a new code needs no change here.
    return {core::EnumCodes<E>::name, core::EnumCodes<E>::codes};
}

template <>
struct Describe<core::ShapeKind> {
    static constexpr auto desc = object_enum<core::ShapeKind>();
};
template <>
struct Describe<core::CalloutShape> {
    static constexpr auto desc = object_enum<core::CalloutShape>();
};
template <>
struct Describe<core::ImageRole> {
    static constexpr auto desc = object_enum<core::ImageRole>();
};
template <>
struct Describe<core::HighlightMode> {
    static constexpr auto desc = object_enum<core::HighlightMode>();
};
template <>
struct Describe<core::StepSequence> {
    static constexpr auto desc = object_enum<core::StepSequence>();
};
template <>
struct Describe<core::StepShape> {
    static constexpr auto desc = object_enum<core::StepShape>();
};
template <>
struct Describe<core::SimplifyKind> {
    static constexpr auto desc = object_enum<core::SimplifyKind>();
};

// [SECTION] Kind records

template <>
struct Describe<core::ArrowObj> {
    using T = core::ArrowObj;
    // The first argument is the name used in messages, and the number of entries is the count they
    // report: these eight give "struct ArrowObj with 8 elements". The straight or bent form needs
    // no flag of its own, as control is optional.
    static constexpr auto desc = record<T>(
        "ArrowObj", req("start", &T::start), req("end", &T::end), opt("control", &T::control),
        req("stroke", &T::stroke), def("start_head", &T::start_head), def("end_head", &T::end_head),
        def("head_scale", &T::head_scale), def("style", &T::style));
};

template <>
struct Describe<core::ShapeObj> {
    using T = core::ShapeObj;
    // Fill and stroke are both optional, so a shape with neither is still a valid record.
    static constexpr auto desc =
        record<T>("ShapeObj", req("shape", &T::shape), req("rect", &T::rect), opt("fill", &T::fill),
                  opt("stroke", &T::stroke), def("corner_radius", &T::corner_radius));
};

template <>
struct Describe<core::TextObj> {
    using T = core::TextObj;
    static constexpr auto desc = record<T>(
        "TextObj", req("rect", &T::rect), req("text", &T::text), req("style", &T::style),
        opt("background", &T::background), opt("border", &T::border), def("padding", &T::padding),
        def("corner_radius", &T::corner_radius), def("auto_height", &T::auto_height));
};

template <>
struct Describe<core::CalloutObj> {
    using T = core::CalloutObj;
    // The defaulted tails and tail_width stand before the required text because entries follow the
    // member order, not whether a key is required.
    static constexpr auto desc = record<T>(
        "CalloutObj", req("shape", &T::shape), req("rect", &T::rect), def("tails", &T::tails),
        def("tail_width", &T::tail_width), req("text", &T::text), req("text_style", &T::text_style),
        opt("fill", &T::fill), opt("stroke", &T::stroke), def("padding", &T::padding),
        def("corner_radius", &T::corner_radius));
};

template <>
struct Describe<core::BuiltinStamp> {
    // Named after the alternative, "Builtin", rather than the struct, since messages about the
    // body of a stamp source name the variant. The other three stamp records do the same.
    static constexpr auto desc =
        record<core::BuiltinStamp>("Builtin", req("id", &core::BuiltinStamp::id));
};
template <>
struct Describe<core::SvgStamp> {
    static constexpr auto desc = record<core::SvgStamp>("Svg", req("svg", &core::SvgStamp::svg));
};
template <>
struct Describe<core::ImageStamp> {
    static constexpr auto desc =
        record<core::ImageStamp>("Image", req("image", &core::ImageStamp::image));
};
template <>
struct Describe<core::EmojiStamp> {
    static constexpr auto desc =
        record<core::EmojiStamp>("Emoji", req("text", &core::EmojiStamp::text));
};
template <>
struct Describe<core::StampSource> {
    // Codes pair with the alternatives of StampSource by position, so both lists must be reordered
    // or extended together.
    static constexpr std::string_view codes[] = {"builtin", "svg", "image", "emoji"};
    static constexpr auto desc = tagged<core::StampSource>("StampSource", "source", codes);
};

template <>
struct Describe<core::StampObj> {
    using T = core::StampObj;
    // The word "source" appears at two levels: here as the key of the member, and inside its value
    // as the tag that selects the alternative.
    static constexpr auto desc = record<T>("StampObj", req("rect", &T::rect),
                                           req("source", &T::source), opt("tint", &T::tint));
};

template <>
struct Describe<core::ImageObj> {
    using T = core::ImageObj;
    static constexpr auto desc =
        record<T>("ImageObj", req("rect", &T::rect), req("image", &T::image), def("role", &T::role),
                  opt("border", &T::border), def("corner_radius", &T::corner_radius),
                  def("flip_h", &T::flip_h), def("flip_v", &T::flip_v));
};

template <>
struct Describe<core::PenObj> {
    using T = core::PenObj;
    static constexpr auto desc = record<T>("PenObj", req("points", &T::points),
                                           req("stroke", &T::stroke), def("smooth", &T::smooth));
};

template <>
struct Describe<core::HighlighterObj> {
    using T = core::HighlighterObj;
    // No key has a default or may be left out, unlike the pen record, where smooth has a default.
    static constexpr auto desc =
        record<T>("HighlighterObj", req("mode", &T::mode), req("points", &T::points),
                  req("color", &T::color), req("width", &T::width));
};

template <>
struct Describe<core::StepObj> {
    using T = core::StepObj;
    // Keeps the number and its sequence, not the finished label, so the label can be rebuilt in
    // another sequence without parsing text.
    static constexpr auto desc =
        record<T>("StepObj", req("center", &T::center), req("size", &T::size),
                  req("value", &T::value), req("sequence", &T::sequence), req("shape", &T::shape),
                  req("fill", &T::fill), req("text_color", &T::text_color),
                  opt("stroke", &T::stroke), opt("font_family", &T::font_family));
};

template <>
struct Describe<core::SolidBlur> {
    static constexpr auto desc =
        record<core::SolidBlur>("Solid", req("color", &core::SolidBlur::color));
};
template <>
struct Describe<core::BlurMode> {
    // Positional, as for the stamp sources. Of these four modes, solid is the one whose body is
    // given a record here, for its color.
    static constexpr std::string_view codes[] = {"gaussian", "pixelate", "solid", "frosted"};
    static constexpr auto desc = tagged<core::BlurMode>("BlurMode", "mode", codes);
};

template <>
struct Describe<core::BlurObj> {
    using T = core::BlurObj;
    // As in the stamp record, "mode" is both the member's key and the tag inside its value.
    // Intensity is required whatever the mode, solid included.
    static constexpr auto desc =
        record<T>("BlurObj", req("rect", &T::rect), req("shape", &T::shape), req("mode", &T::mode),
                  req("intensity", &T::intensity), def("smart", &T::smart));
};

template <>
struct Describe<core::MagnifyObj> {
    using T = core::MagnifyObj;
    static constexpr auto desc =
        record<T>("MagnifyObj", req("rect", &T::rect), req("shape", &T::shape),
                  req("zoom", &T::zoom), opt("stroke", &T::stroke));
};

template <>
struct Describe<core::SpotlightObj> {
    using T = core::SpotlightObj;
    static constexpr auto desc =
        record<T>("SpotlightObj", req("rect", &T::rect), req("shape", &T::shape),
                  req("dim", &T::dim), def("blur", &T::blur), opt("stroke", &T::stroke));
};

template <>
struct Describe<core::SimplifyObj> {
    using T = core::SimplifyObj;
    // Color is required for every kind of simplification, so a writer cannot drop it for some of
    // them.
    static constexpr auto desc = record<T>("SimplifyObj", req("rect", &T::rect),
                                           req("kind", &T::kind), req("color", &T::color));
};

// [SECTION] The kind and the envelope

template <>
struct Describe<core::ObjectKind> {
    // The count is written out and has to agree with the code list and the variant. A new kind
    // needs its code, a new count here, another QY_OBJECT_KIND_BODY line and a new number in the
    // assertion below.
    static constexpr auto desc =
        TaggedDesc<core::ObjectKind, 13>{"ObjectKind", "type", core::k_object_kind_codes};
};

// Each kind holds its record whole, so a record's messages name the record
// itself ("struct ArrowObj with 8 elements"), not a variant of ObjectKind as
// the bodies of other tagged values do.
namespace detail {

template <std::size_t I>
bool read_kind_record(Buffer& body, core::ObjectKind& out) {
    // Reading goes into a local record, so a failed read returns with out still holding its
    // earlier kind.
    std::variant_alternative_t<I, core::ObjectKindVariant> record{};
    if (!read_record(body, record)) return false;
    // Emplacing by index rather than by type ties the result to the position of the tag's code.
    out.base().template emplace<I>(std::move(record));
    return true;
}

// A full specialisation of a function template is not implicitly inline, so without the keyword
// each file including this header would define it again and linking would fail.
#define QY_OBJECT_KIND_BODY(I)                                                                 \
    template <>                                                                                \
    inline bool read_tagged_body<core::ObjectKind, I>(Buffer & body, core::ObjectKind & out) { \
        return read_kind_record<I>(body, out);                                                 \
    }
// The specialisations must be declared before anything instantiates read_tagged_body for
// ObjectKind, which is why they come ahead of the Object descriptor. The argument is the index in
// ObjectKindVariant, 0 to 12.
QY_OBJECT_KIND_BODY(0)
QY_OBJECT_KIND_BODY(1)
QY_OBJECT_KIND_BODY(2)
QY_OBJECT_KIND_BODY(3)
QY_OBJECT_KIND_BODY(4)
QY_OBJECT_KIND_BODY(5)
QY_OBJECT_KIND_BODY(6)
QY_OBJECT_KIND_BODY(7)
QY_OBJECT_KIND_BODY(8)
QY_OBJECT_KIND_BODY(9)
QY_OBJECT_KIND_BODY(10)
QY_OBJECT_KIND_BODY(11)
QY_OBJECT_KIND_BODY(12)
#undef QY_OBJECT_KIND_BODY
static_assert(std::variant_size_v<core::ObjectKindVariant> == 13);

}  // namespace detail

template <>
struct Describe<core::Object> {
    using T = core::Object;
    // Only id and kind are required; an object without the other keys is still complete.
    static constexpr auto desc =
        record<T>("Object", req("id", &T::id), req("kind", &T::kind), def("rotation", &T::rotation),
                  def("opacity", &T::opacity), opt("shadow", &T::shadow), def("locked", &T::locked),
                  def("hidden", &T::hidden));
};

// Objects are read and written in several files (documents, tool
// prototypes, settings); their codec's work is compiled once, in
// object_json.cpp.
namespace detail {
// These stop each including file from instantiating the templates itself. Every line needs its
// matching definition in object_json.cpp, or callers fail to link.
extern template void write_fields(Writer&, const core::Object&);
extern template bool read_record(Text&, core::Object&, std::string_view, std::string_view);
extern template bool read_record(Buffer&, core::Object&, std::string_view, std::string_view);
}  // namespace detail

}  // namespace qy::json

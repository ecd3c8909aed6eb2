/*
 * Defines plain value types, then tells the JSON library how to read and write them through Codec
 * and Describe specializations. Records list their fields by key and member pointer, while enums
 * and variants list names that pair with enumerators or alternatives by position, so reordering
 * one side without the other changes the meaning of the text. Defaulted equality lets a test
 * compare a value with its round trip. The specializations must be visible before a test first
 * converts the type concerned.
 */
#pragma once
// Small records in the shapes the program's own records take (an object
// envelope with a tagged kind, nested tagged sources, a colour leaf, a
// CamelCase enum, an externally tagged response), shared by the JSON tests.

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/json/json.hpp"

namespace jt {

// Travels as a hex string through the Codec below, not as an object with four keys. The opaque
// alpha default matches what a six-digit text means.
struct Color {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
    bool operator==(const Color&) const = default;
};

struct Point {
    float x = 0, y = 0;
    bool operator==(const Point&) const = default;
};

// The order is tied to the name list in the Describe below; a new enumerator needs its text at the
// same position.
enum class DashStyle { Solid, Dash, Dot, DashDot, LongDash };

struct Stroke {
    Color color;
    float width = 0;
    DashStyle dash = DashStyle::Solid;
    bool operator==(const Stroke&) const = default;
};

struct Builtin {
    std::string id;
    bool operator==(const Builtin&) const = default;
};
struct Svg {
    std::string svg;
    bool operator==(const Svg&) const = default;
};
struct ImageSrc {
    std::string image;
    bool operator==(const ImageSrc&) const = default;
};
struct Emoji {
    std::string text;
    bool operator==(const Emoji&) const = default;
};
using StampSource = std::variant<Builtin, Svg, ImageSrc, Emoji>;

// Holds no data, so its tag in BlurMode says everything. The equality is still needed, since
// comparing two variants compares the alternatives they hold.
struct Gaussian {
    bool operator==(const Gaussian&) const = default;
};
struct Pixelate {
    bool operator==(const Pixelate&) const = default;
};
struct SolidFill {
    Color color;
    bool operator==(const SolidFill&) const = default;
};
struct Frosted {
    bool operator==(const Frosted&) const = default;
};
using BlurMode = std::variant<Gaussian, Pixelate, SolidFill, Frosted>;

// An empty control is a state of its own, distinct from a control point at 0,0.
struct ArrowObj {
    Point start, end;
    std::optional<Point> control;
    Stroke stroke;
    float head_scale = 3.0f;
    bool operator==(const ArrowObj&) const = default;
};
struct StampObj {
    Point at;
    StampSource source;
    std::optional<Color> tint;
    bool operator==(const StampObj&) const = default;
};
struct BlurObj {
    BlurMode mode;
    float intensity = 0;
    bool operator==(const BlurObj&) const = default;
};
struct StepObj {
    std::uint32_t value = 1;
    std::vector<std::string> tags;
    bool operator==(const StepObj&) const = default;
};
using ObjectKind = std::variant<ArrowObj, StampObj, BlurObj, StepObj>;

struct Shadow {
    Color color;
    float blur = 0;
    bool operator==(const Shadow&) const = default;
};

// A default-constructed Object holds an ArrowObj, because a variant starts with its first
// alternative.
struct Object {
    std::uint64_t id = 0;
    ObjectKind kind;
    float rotation = 0.0f;
    float opacity = 1.0f;
    std::optional<Shadow> shadow;
    bool locked = false;
    bool hidden = false;
    bool operator==(const Object&) const = default;
};

enum class UiTheme { Dark, Light, System };

// Covers several integer widths and both float sizes. A u64 above 2^53 may not survive a detour
// through double, and a NaN in f32 or f64 makes a value unequal even to itself.
struct Numbers {
    std::uint8_t u8 = 0;
    std::uint16_t u16 = 0;
    std::uint32_t u32 = 0;
    std::uint64_t u64 = 0;
    std::int32_t i32 = 0;
    std::int64_t i64 = 0;
    float f32 = 0;
    double f64 = 0;
    bool operator==(const Numbers&) const = default;
};

// The map iterates in key order, not insertion order. A fresh Settings has an empty name, whereas
// the Describe below supplies "default".
struct Settings {
    UiTheme theme = UiTheme::System;
    std::map<std::string, Stroke> tools;
    std::vector<Object> favourites;
    std::string name;
    bool operator==(const Settings&) const = default;
};

// The helper protocol's shape: bare names for answers without data,
// {"Name": value} for the others.
struct Cancelled {
    bool operator==(const Cancelled&) const = default;
};
struct Done {
    bool operator==(const Done&) const = default;
};
// The two optional coordinate pairs use different C++ types on purpose of shape: an array for
// cursor, a std::pair for click.
struct ImageResult {
    std::string path;
    float scale = 1;
    std::optional<std::array<float, 2>> cursor;
    std::optional<std::pair<float, float>> click;
    bool operator==(const ImageResult&) const = default;
};
using HelperResponse = std::variant<Cancelled, Done, ImageResult, std::string>;

}  // namespace jt

// Reading back what to_string wrote gives the same colour, as an omitted alpha is filled in with
// 255. Text need not survive the other way: "#ff0000ff" comes back as "#FF0000".
template <>
struct qy::json::Codec<jt::Color> : qy::json::StringCodec<jt::Color> {
    static std::string to_string(const jt::Color& c) {
        // Opaque colours drop the alpha digits: {255, 0, 16, 255} gives "#FF0010", and with alpha
        // 128 it gives "#FF001080".
        if (c.a == 255) return fmt::format("#{:02X}{:02X}{:02X}", c.r, c.g, c.b);
        return fmt::format("#{:02X}{:02X}{:02X}{:02X}", c.r, c.g, c.b, c.a);
    }
    // Accepts six or eight hex digits of either case, with or without one leading '#'; other input
    // fails with the text as it was given.
    static qy::Result<jt::Color> from_string(std::string_view s) {
        auto hex = [](char ch) {
            if (ch >= '0' && ch <= '9') return ch - '0';
            if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
            if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
            return -1;
        };
        // A second view is trimmed so that s keeps its '#' for the error message.
        std::string_view t = s;
        if (!t.empty() && t[0] == '#') t.remove_prefix(1);
        // The last 255 stays in place when six digits are given, since the loop then fills three
        // entries.
        std::uint8_t v[4] = {0, 0, 0, 255};
        // This check must come before the loop: an even length of at most eight keeps t[i + 1]
        // inside the text and i / 2 inside v.
        if (t.size() != 6 && t.size() != 8) return qy::fail("bad color {}", s);
        for (std::size_t i = 0; i < t.size(); i += 2) {
            const int hi = hex(t[i]), lo = hex(t[i + 1]);
            // Tested before the cast below, which would otherwise turn the -1 of a bad digit into
            // a plausible byte.
            if (hi < 0 || lo < 0) return qy::fail("bad color {}", s);
            // "1A" gives 1 * 16 + 10 = 26; the largest pair, "FF", gives 255 and still fits.
            v[i / 2] = static_cast<std::uint8_t>(hi * 16 + lo);
        }
        return jt::Color{v[0], v[1], v[2], v[3]};
    }
};

namespace qj = qy::json;

template <>
struct qj::Describe<jt::Point> {
    static constexpr auto desc =
        qj::record<jt::Point>("Point", qj::req("x", &jt::Point::x), qj::req("y", &jt::Point::y));
};
template <>
struct qj::Describe<jt::DashStyle> {
    // DashDot is the fourth enumerator and so takes the fourth text, "dash_dot".
    static constexpr auto desc = qj::enumeration<jt::DashStyle>(
        "DashStyle", {"solid", "dash", "dot", "dash_dot", "long_dash"});
};
template <>
struct qj::Describe<jt::Stroke> {
    static constexpr auto desc = qj::record<jt::Stroke>(
        "Stroke", qj::req("color", &jt::Stroke::color), qj::req("width", &jt::Stroke::width),
        qj::def("dash", &jt::Stroke::dash));
};
template <>
struct qj::Describe<jt::Builtin> {
    static constexpr auto desc =
        qj::record<jt::Builtin>("Builtin", qj::req("id", &jt::Builtin::id));
};
template <>
struct qj::Describe<jt::Svg> {
    static constexpr auto desc = qj::record<jt::Svg>("Svg", qj::req("svg", &jt::Svg::svg));
};
template <>
struct qj::Describe<jt::ImageSrc> {
    // The record is named "Image", unlike the C++ type ImageSrc.
    static constexpr auto desc =
        qj::record<jt::ImageSrc>("Image", qj::req("image", &jt::ImageSrc::image));
};
template <>
struct qj::Describe<jt::Emoji> {
    static constexpr auto desc = qj::record<jt::Emoji>("Emoji", qj::req("text", &jt::Emoji::text));
};
template <>
struct qj::Describe<jt::StampSource> {
    // The tag key is spelled like the StampObj field that holds this variant, but the two belong
    // to different nesting levels.
    static constexpr auto desc =
        qj::tagged<jt::StampSource>("StampSource", "source", {"builtin", "svg", "image", "emoji"});
};
template <>
struct qj::Describe<jt::SolidFill> {
    // SolidFill is the one blur mode with a field, so it has a record description here while the
    // empty modes have none.
    static constexpr auto desc =
        qj::record<jt::SolidFill>("Solid", qj::req("color", &jt::SolidFill::color));
};
template <>
struct qj::Describe<jt::BlurMode> {
    // "solid" stands third because SolidFill is the third alternative of BlurMode.
    static constexpr auto desc =
        qj::tagged<jt::BlurMode>("BlurMode", "mode", {"gaussian", "pixelate", "solid", "frosted"});
};
template <>
struct qj::Describe<jt::ArrowObj> {
    static constexpr auto desc = qj::record<jt::ArrowObj>(
        "ArrowObj", qj::req("start", &jt::ArrowObj::start), qj::req("end", &jt::ArrowObj::end),
        qj::opt("control", &jt::ArrowObj::control), qj::req("stroke", &jt::ArrowObj::stroke),
        qj::def("head_scale", &jt::ArrowObj::head_scale));
};
template <>
struct qj::Describe<jt::StampObj> {
    static constexpr auto desc = qj::record<jt::StampObj>(
        "StampObj", qj::req("at", &jt::StampObj::at), qj::req("source", &jt::StampObj::source),
        qj::opt("tint", &jt::StampObj::tint));
};
template <>
struct qj::Describe<jt::BlurObj> {
    static constexpr auto desc =
        qj::record<jt::BlurObj>("BlurObj", qj::req("mode", &jt::BlurObj::mode),
                                qj::req("intensity", &jt::BlurObj::intensity));
};
template <>
struct qj::Describe<jt::StepObj> {
    static constexpr auto desc = qj::record<jt::StepObj>(
        "StepObj", qj::req("value", &jt::StepObj::value), qj::def("tags", &jt::StepObj::tags));
};
template <>
struct qj::Describe<jt::ObjectKind> {
    static constexpr auto desc =
        qj::tagged<jt::ObjectKind>("ObjectKind", "type", {"arrow", "stamp", "blur", "step"});
};
template <>
struct qj::Describe<jt::Shadow> {
    static constexpr auto desc = qj::record<jt::Shadow>(
        "Shadow", qj::req("color", &jt::Shadow::color), qj::req("blur", &jt::Shadow::blur));
};
template <>
struct qj::Describe<jt::Object> {
    // Just id and kind are required; the other keys may be absent from the input.
    static constexpr auto desc = qj::record<jt::Object>(
        "Object", qj::req("id", &jt::Object::id), qj::req("kind", &jt::Object::kind),
        qj::def("rotation", &jt::Object::rotation), qj::def("opacity", &jt::Object::opacity),
        qj::opt("shadow", &jt::Object::shadow), qj::def("locked", &jt::Object::locked),
        qj::def("hidden", &jt::Object::hidden));
};
template <>
struct qj::Describe<jt::UiTheme> {
    // These texts repeat the enumerators' own spelling, unlike the lower-case names of DashStyle.
    static constexpr auto desc =
        qj::enumeration<jt::UiTheme>("UiTheme", {"Dark", "Light", "System"});
};
template <>
struct qj::Describe<jt::Numbers> {
    // No field is required, so a test can give one number and leave out the rest.
    static constexpr auto desc = qj::record<jt::Numbers>(
        "Numbers", qj::def("u8", &jt::Numbers::u8), qj::def("u16", &jt::Numbers::u16),
        qj::def("u32", &jt::Numbers::u32), qj::def("u64", &jt::Numbers::u64),
        qj::def("i32", &jt::Numbers::i32), qj::def("i64", &jt::Numbers::i64),
        qj::def("f32", &jt::Numbers::f32), qj::def("f64", &jt::Numbers::f64));
};
template <>
struct qj::Describe<jt::Settings> {
    // The fallback for name comes from a captureless lambda that builds a new string when called,
    // so the constexpr description need not store a std::string.
    static constexpr auto desc = qj::record<jt::Settings>(
        "Settings", qj::def("theme", &jt::Settings::theme), qj::def("tools", &jt::Settings::tools),
        qj::def("favourites", &jt::Settings::favourites),
        qj::def("name", &jt::Settings::name, [] { return std::string("default"); }));
};
template <>
struct qj::Describe<jt::ImageResult> {
    static constexpr auto desc = qj::record<jt::ImageResult>(
        "ImageResult", qj::req("path", &jt::ImageResult::path),
        qj::req("scale", &jt::ImageResult::scale), qj::opt("cursor", &jt::ImageResult::cursor),
        qj::opt("click", &jt::ImageResult::click));
};
template <>
struct qj::Describe<jt::HelperResponse> {
    // The names differ from the types in two places: ImageResult is written under "Image" and the
    // bare std::string under "Error", as in {"Error":"text"}.
    static constexpr auto desc =
        qj::external<jt::HelperResponse>("HelperResponse", {"Cancelled", "Done", "Image", "Error"});
};

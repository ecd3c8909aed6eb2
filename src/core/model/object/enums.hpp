#pragma once
// The plain enumerations of the annotation object records and their JSON
// codes. Every value is written and read by its code, never by its position;
// the code lists are in declaration order (also the order of the
// unknown-variant message).

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace qy::core {

enum class ShapeKind : std::uint8_t {
    Rectangle,
    RoundedRectangle,
    Ellipse,
    Triangle,
    RightTriangle,
    Diamond,
    Pentagon,
    Hexagon,
    Octagon,
    Star,
    Heart,
    ArrowRight,
    Cross,
};

// Note the order: the rounded rectangle comes first here.
enum class CalloutShape : std::uint8_t {
    RoundedRectangle,
    Rectangle,
    Ellipse,
    Cloud,
    Thought,
    ArrowBox,
    Pill,
    Underline,
};

enum class ImageRole : std::uint8_t { Pasted, Selection, Cursor, TemplateSlot };

enum class HighlightMode : std::uint8_t { Rectangle, Freehand, Line };

enum class StepSequence : std::uint8_t {
    Numbers,
    UpperLetters,
    LowerLetters,
    UpperRoman,
    LowerRoman,
};

enum class StepShape : std::uint8_t { Circle, Square, RoundedSquare, Diamond, Pin };

enum class SimplifyKind : std::uint8_t { TextBar, Block, Outline, Circle };

// EnumCodes<E>::codes[i] is the JSON code of the value with index i.
template <typename E>
struct EnumCodes;

template <>
struct EnumCodes<ShapeKind> {
    static constexpr std::string_view name = "ShapeKind";
    static constexpr std::array<std::string_view, 13> codes = {
        "rectangle", "rounded_rectangle", "ellipse", "triangle", "right_triangle",
        "diamond",   "pentagon",          "hexagon", "octagon",  "star",
        "heart",     "arrow_right",       "cross"};
};
template <>
struct EnumCodes<CalloutShape> {
    static constexpr std::string_view name = "CalloutShape";
    static constexpr std::array<std::string_view, 8> codes = {
        "rounded_rectangle", "rectangle", "ellipse", "cloud",
        "thought",           "arrow_box", "pill",    "underline"};
};
template <>
struct EnumCodes<ImageRole> {
    static constexpr std::string_view name = "ImageRole";
    static constexpr std::array<std::string_view, 4> codes = {"pasted", "selection", "cursor",
                                                              "template_slot"};
};
template <>
struct EnumCodes<HighlightMode> {
    static constexpr std::string_view name = "HighlightMode";
    static constexpr std::array<std::string_view, 3> codes = {"rectangle", "freehand", "line"};
};
template <>
struct EnumCodes<StepSequence> {
    static constexpr std::string_view name = "StepSequence";
    static constexpr std::array<std::string_view, 5> codes = {
        "numbers", "upper_letters", "lower_letters", "upper_roman", "lower_roman"};
};
template <>
struct EnumCodes<StepShape> {
    static constexpr std::string_view name = "StepShape";
    static constexpr std::array<std::string_view, 5> codes = {"circle", "square", "rounded_square",
                                                              "diamond", "pin"};
};
template <>
struct EnumCodes<SimplifyKind> {
    static constexpr std::string_view name = "SimplifyKind";
    static constexpr std::array<std::string_view, 4> codes = {"text_bar", "block", "outline",
                                                              "circle"};
};

// The code of a value.
template <typename E>
constexpr std::string_view code(E value) {
    return EnumCodes<E>::codes[static_cast<std::size_t>(value)];
}

// The value whose code equals `text` exactly (case-sensitive, untrimmed).
template <typename E>
constexpr std::optional<E> from_code(std::string_view text) {
    const auto& codes = EnumCodes<E>::codes;
    for (std::size_t i = 0; i < codes.size(); ++i)
        if (codes[i] == text) return static_cast<E>(i);
    return std::nullopt;
}

}  // namespace qy::core

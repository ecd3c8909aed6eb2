#pragma once
// Annotation objects: the Object envelope (identity, rotation, opacity,
// shadow, lock and visibility) around an ObjectKind, which holds the record
// of one of the thirteen kinds; their geometry and hit testing. Copying an
// object copies everything except pixels: an ImageRef copy shares them.

#include "core/model/object/kinds.hpp"
#include "core/model/object/step_numbering.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

namespace qy::core {

// The kinds in their fixed order; the index is the variant index.
using ObjectKindVariant =
    std::variant<ArrowObj, ShapeObj, TextObj, CalloutObj, StampObj, ImageObj, PenObj,
                 HighlighterObj, StepObj, BlurObj, MagnifyObj, SpotlightObj, SimplifyObj>;

// The JSON "type" code of each kind, by variant index.
inline constexpr std::array<std::string_view, 13> k_object_kind_codes = {
    "arrow",       "shape", "text", "callout", "stamp",     "image",   "pen",
    "highlighter", "step",  "blur", "magnify", "spotlight", "simplify"};

struct ObjectKind : ObjectKindVariant {
    using variant::variant;

    ObjectKind() : variant(ArrowObj{}) {}
    // Copies, moves and comparison are compiled once (object.cpp), not in every
    // file that holds an object.
    ObjectKind(const ObjectKind&);
    ObjectKind(ObjectKind&&) noexcept;
    ObjectKind& operator=(const ObjectKind&);
    ObjectKind& operator=(ObjectKind&&) noexcept;
    ~ObjectKind();

    // The kind's "type" code ("arrow", …).
    std::string_view type_code() const { return k_object_kind_codes[index()]; }

    // The frame: the kind's rectangle, or none for arrows, pens and
    // highlighters outside rectangle mode.
    std::optional<Rect> rect() const;
    // The box of the kind's geometry, unrotated, without strokes, heads,
    // text overflow or shadow.
    Rect bounds() const;
    // How far drawing can reach beyond the bounds on every side.
    float margin() const;
    // True for the kinds whose rotation the visual bounds and hit testing
    // honour: shape, text, callout, stamp, image and simplify.
    bool honours_rotation() const;

    // Fits the geometry to `r`: the frame for kinds that have one, the bounds
    // for the others (scaled per axis), a square for a step.
    void set_rect(const Rect& r);
    // Moves the geometry by (dx, dy).
    void translate(float dx, float dy);

    // The colour that stands for the object in the style bar, if any.
    std::optional<Color> primary_color() const;

    // An independent copy; pixels behind ImageRefs are shared.
    ObjectKind clone() const { return *this; }

    const variant& base() const { return *this; }
    variant& base() { return *this; }
    bool operator==(const ObjectKind& o) const;
};

struct Object {
    std::uint64_t id = 0;  // unique within a document; 0 = not yet assigned
    ObjectKind kind;
    float rotation = 0.0f;  // radians about the centre of the bounds
    float opacity = 1.0f;
    std::optional<Shadow> shadow;
    bool locked = false;  // the editor skips it when picking; hit_test does not
    bool hidden = false;  // never drawn, never hit

    // The box the object paints: bounds, turned when the kind honours the
    // rotation, grown by the margin, joined with the shadow's box.
    Rect visual_bounds() const;

    // True when (x, y) lies on the object within `tolerance` pixels. Hidden
    // objects are never hit; `locked` is the caller's business.
    bool hit_test(float x, float y, float tolerance) const;

    // An independent copy keeping the id; pixels behind ImageRefs are shared.
    Object clone() const { return *this; }

    bool operator==(const Object&) const = default;
};

// The main colour of a paint: a solid paint's colour, a gradient's first
// stop, or opaque black for a gradient without stops.
Color main_color(const Paint& paint);

}  // namespace qy::core

#pragma once
// The pointer gesture in progress on the canvas: a press starts it, every
// pointer movement with the primary button held applies one step, and the
// release finishes it. It owns its point lists and the pressed copy of a
// resized object. Positions are image pixels.

#include "core/model/geom.hpp"
#include "core/model/object.hpp"
#include "core/model/tools.hpp"

#include <cstdint>
#include <variant>
#include <vector>

namespace qy::app::editor {

namespace gesture {

// A drawing tool shaping the object it added at the press.
struct Create {
    std::uint64_t id = 0;
    core::Point start;
    core::Tool tool = core::Tool::Pointer;
};
// A pen or freehand highlighter stroke collecting points.
struct Freehand {
    std::uint64_t id = 0;
    core::Point start;
    core::Tool tool = core::Tool::Pen;
};
// Objects dragged by the pointer (or lifted pixels, or Smart Move).
struct Move {
    std::vector<std::uint64_t> ids;
    core::Point start;
    core::Point last;
    bool moved = false;  // once more than 0.5 px from start; never reset
};
// A box handle (0 to 7); every step starts again from the pressed copy.
struct Resize {
    core::Object at_press;
    std::uint64_t id = 0;
    core::Point start;
    std::uint8_t handle = 0;
};
struct Rotate {
    std::uint64_t id = 0;
    core::Point center;
    float start_angle = 0;     // radians, pointer about the centre at the press
    float start_rotation = 0;  // radians
};
struct ArrowEnd {
    std::uint64_t id = 0;
    std::uint8_t which = 0;  // 0 start, 1 end
};
struct ArrowCurve {
    std::uint64_t id = 0;
};
struct TailPoint {
    std::uint64_t id = 0;
    std::uint8_t index = 0;
};
struct Marquee {
    core::Point start;
    core::Point current;
};
struct Erase {
    std::vector<core::Point> points;
    bool erased = false;  // some step changed the picture
};
struct CutOut {
    core::Point start;
    core::Point current;
};
struct PixelSelect {
    std::vector<core::Point> points;
};
inline constexpr std::uint8_t k_crop_move = 255;
struct Crop {
    core::Point start;
    core::Point origin;  // the frame at the press
    float width = 0;
    float height = 0;
    bool active = false;  // a handle, an edge or the inside of a partial frame was hit
    std::uint8_t handle = k_crop_move;  // 0 to 7, or k_crop_move
};
struct GrabText {
    core::Point start;
    core::Point current;
};

}  // namespace gesture

using Interaction =
    std::variant<gesture::Create, gesture::Freehand, gesture::Move, gesture::Resize, gesture::Rotate,
                 gesture::ArrowEnd, gesture::ArrowCurve, gesture::TailPoint, gesture::Marquee,
                 gesture::Erase, gesture::CutOut, gesture::PixelSelect, gesture::Crop,
                 gesture::GrabText>;

}  // namespace qy::app::editor

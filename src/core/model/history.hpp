#pragma once
// The undo and redo stacks of a document: whole snapshots of what the user
// sees, labelled with the edit that followed them. Operations are methods of
// Document (history.cpp).

#include "core/model/color.hpp"
#include "core/model/effect.hpp"
#include "core/model/image_ref.hpp"
#include "core/model/object.hpp"

#include <deque>
#include <string>
#include <vector>

namespace qy::core {

// The undoable state of a document at one moment, under the label of the
// edit that followed it. Pixel buffers are shared, never copied.
struct Snapshot {
    std::string label;
    ImageRef base;
    std::vector<Object> objects;
    std::vector<Effect> effects;
    Color canvas_color{0, 0, 0, 0};
};

struct History {
    static constexpr std::size_t k_max_undo = 200;
    std::deque<Snapshot> undo;  // oldest first
    std::deque<Snapshot> redo;  // most recently undone last
};

}  // namespace qy::core

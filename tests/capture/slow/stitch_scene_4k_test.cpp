// The synthetic scene at 4K: twenty frames, scroll steps twice those of the
// 1080p scene, with and without the caret and the pointer.

#include "capture/stitch_scene.hpp"

#include <gtest/gtest.h>

namespace qy::capture::stitch {
namespace {

TEST(StitchScene4K, RecoversTheTrueShiftsAndTheWholePage) {
    scene::check_scene({"plain4K", 3840, 2160, 100, 60, 2, false, false});
}

TEST(StitchScene4K, WithACaretAndAPointer) {
    scene::check_scene({"caretPointer4K", 3840, 2160, 100, 60, 2, true, true});
}

}  // namespace
}  // namespace qy::capture::stitch

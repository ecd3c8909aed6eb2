#pragma once
// The selection overlay's windows: one borderless, always-on-top window per
// monitor showing its frozen picture, with the dimming, outline, handles,
// crosshairs, magnifier, help and the all-in-one toolbar drawn over it.

#include "app/capture/helper/overlay.hpp"
#include "core/error.hpp"

namespace qy::app::capture::helper {

// Runs the overlay until it answers or its root window closes; the answer
// is then in the overlay's result slot. Fails when the windows cannot open.
Result<void> run_overlay(Overlay overlay);

// The hint the help box starts with for a selection kind and mode.
std::string_view help_hint(const core::SelectionKind& selection, core::CaptureMode mode);

// The toolbar's top-left in the window's points for a region drawn as
// `region_points` in a panel (the toolbar counts as 330 × 46 points).
PointF toolbar_origin(const RectF& region_points, const RectF& panel);

// The magnifier box's top-left for the pointer at `p` (window points).
PointF magnifier_origin(PointF p, const RectF& panel);

}  // namespace qy::app::capture::helper

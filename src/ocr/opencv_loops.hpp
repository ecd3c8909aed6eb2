#pragma once
// Where OpenCV's parallel loops run. Left alone, OpenCV spreads them over an
// arena of its own as wide as the machine, whatever arena the caller is in:
// a recognition started at background width or priority would take every
// core from the window's frames.

namespace qy::ocr {

// Runs OpenCV's parallel loops as the program's own (core::parallel_ranges)
// from now on: in the calling thread's worker arena, or on the background
// threads behind a BackgroundLoops scope. Once per process; later calls do
// nothing.
void run_opencv_loops_as_our_own();

}  // namespace qy::ocr

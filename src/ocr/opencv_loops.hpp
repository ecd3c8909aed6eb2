#pragma once
// Where OpenCV's parallel loops run. Left alone, OpenCV spreads them over an
// arena of its own as wide as the machine, beside the worker pool and
// whatever arena the caller is in: the recogniser's tile and line loops and
// OpenCV's loops inside them then ask for twice the processors there are.

namespace qy::ocr {

// Runs OpenCV's parallel loops on the worker pool from now on, in the
// calling thread's arena and at its width. Once per process; later calls do
// nothing.
void run_opencv_loops_in_callers_arena();

}  // namespace qy::ocr

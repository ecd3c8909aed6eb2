#pragma once
// Long work a thread of its own does behind the GUI (autosaves, reading
// tabs, sidebar thumbnails): at a lower scheduling priority and in a worker
// arena of its own, so a frame waiting on its own parallel work never picks
// up one of these tasks, and the frame's threads win the processor.

#include <functional>

namespace qy::app::model {

// Lowers the calling thread's priority for good (call it only on a thread
// of its own) and runs `work` on it with at most `threads` pool workers
// (1: this thread alone).
void run_in_background(int threads, const std::function<void()>& work);

// Half the processors, at least one: what background reads may use while
// frames are drawn beside them.
int background_threads();

}  // namespace qy::app::model

#pragma once
// What recordings that never ended leave in a folder: movie payloads
// (".{name}.{hex}.qypart"), half-written movies ("{stem}.{token}.qywrite")
// and the hidden audio and video temporaries of a recorder process
// (".{stem}.{pid}.wav" and the like). A killed process leaves them; the next
// recording into the folder, and the program's next start, remove them.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace qy::capture::video::recorder {

// Whether `name` has the form of a recording's leftover.
bool is_recording_leftover(std::string_view name);

// Removes the leftovers in `folder` that no live writer holds: payloads and
// half-written movies nobody has locked, and temporaries of a process that
// is gone (or that are a day old, when the process id was reused). Never
// follows a link and never fails; returns how many went.
std::size_t sweep_leftovers(const std::filesystem::path& folder);

}  // namespace qy::capture::video::recorder

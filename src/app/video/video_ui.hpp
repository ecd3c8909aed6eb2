#pragma once
// The tab of one open video: the current frame fitted into the panel, a
// timeline with the filmstrip, ticks, cuts, the selection and the playhead,
// a row of controls, and the Create GIF window. Gestures and buttons change
// the document; what needs a file dialog is handed back to the caller,
// which owns the dialogs.

#include "app/frame/frame.hpp"
#include "app/shell/settings.hpp"
#include "app/video/video_doc.hpp"
#include "app/vocabulary/action.hpp"

#include <imgui.h>

#include <functional>
#include <string>
#include <vector>

namespace qy::app::video_tab {

struct VideoViewEnv {
    shell::Settings& settings;
    // Writes the settings file now (the codec choice is kept at once).
    std::function<void()> save_settings;
    double now = 0;  // GUI input time of this frame, seconds
};

// What the frame asked of the caller's file dialogs.
struct VideoViewRequests {
    bool save_video = false;  // "Save as MP4…", or Save on the tab
    bool export_gif = false;  // "Export GIF…" in the Create GIF window
};

// Draws the tab into pos … pos + size of the current window; Save Frame
// appends Action::AddCapture.
VideoViewRequests video_ui(frame::Context& context, ImVec2 pos, ImVec2 size, VideoDoc& doc,
                           const VideoViewEnv& env, std::vector<vocabulary::Action>& actions);

// The tab's textures, by name, and their removal once the tab is gone.
std::string frame_texture_name(vocabulary::TabId tab);
std::string filmstrip_texture_name(vocabulary::TabId tab, std::size_t i);
void drop_video_textures(frame::Textures& textures, vocabulary::TabId tab);

}  // namespace qy::app::video_tab

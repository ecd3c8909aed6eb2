#pragma once
// What the two ways out of a video tab propose and show: the save dialog's
// name and filter, the GIF's name, the Create GIF window's range text, and
// whether a save is made as H.265.

#include "app/video/save_video.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace qy::app::video_tab {

class VideoDoc;

// The video's extension: the text after the last dot of its file name when
// that dot is not the first character and the text is UTF-8 (it may be
// empty), else "mp4".
std::string video_extension(const std::filesystem::path& path);

struct SaveProposal {
    std::string file_name;    // "Recording.{ext}"
    std::string filter_name;  // "Video"
    std::string extension;
};
SaveProposal video_save_proposal(const std::filesystem::path& path);

// "{title}.gif" with every trailing ".mp4" and then every trailing ".mov"
// removed from the title.
std::string gif_file_name(std::string title);

// "Exports the selection (2.5s – 6.0s)", or the whole video's text.
std::string gif_range_text(const std::optional<std::pair<float, float>>& selection);

// H.265 only when the setting asks for it and an encoder is there (the
// probe is not consulted with the setting off).
bool save_as_hevc(bool video_hevc);

// The probe answered once, on a worker at start-up, so that the first draw
// of a video tab seldom waits for ffmpeg.
void warm_hevc_probe();

// The work orders of the two workers for this document.
SaveOrder save_order(const VideoDoc& doc, std::filesystem::path target, bool hevc);
GifOrder gif_order(const VideoDoc& doc, std::filesystem::path target);

}  // namespace qy::app::video_tab

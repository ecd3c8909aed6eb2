/*
 * Works out the names and texts a save or GIF export offers, and turns a VideoDoc into the order
 * its worker runs. save_order and gif_order read the document up front, so the worker needs only
 * the order. They leave its done and wake fields to the caller; a worker skips whichever is empty.
 */
#include "app/video/save_dialog.hpp"

#include "app/video/video_doc.hpp"
#include "capture/video/hevc.hpp"
#include "core/basics/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <thread>

namespace qy::app::video_tab {

using qy::capture::video::edit::Duration;

std::string video_extension(const std::filesystem::path& path) {
    const std::filesystem::path file = path.filename();
    if (file.empty() || file == "." || file == "..") return "mp4";
    const std::string name = file.string();
    const auto dot = name.rfind('.');
    // A leading dot marks a hidden file, not an extension: ".mov" gives "mp4", while "clip." gives
    // an empty text.
    if (dot == std::string::npos || dot == 0) return "mp4";
    std::string ext = name.substr(dot + 1);
    if (lossy_utf8(ext) != ext) return "mp4";  // not UTF-8
    return ext;
}

SaveProposal video_save_proposal(const std::filesystem::path& path) {
    std::string ext = video_extension(path);
    // Braced initialisers are evaluated left to right, so the file name is built before ext is
    // moved away.
    return {"Recording." + ext, "Video", std::move(ext)};
}

std::string gif_file_name(std::string title) {
    auto strip = [&](std::string_view suffix) {
        while (title.size() >= suffix.size() &&
               title.compare(title.size() - suffix.size(), suffix.size(), suffix) == 0)
            title.erase(title.size() - suffix.size());
    };
    // The order matters: "a.mov.mp4" becomes "a.gif", but "a.mp4.mov" becomes "a.mp4.gif". The
    // comparison is case-sensitive, so ".MP4" stays.
    strip(".mp4");
    strip(".mov");
    return title + ".gif";
}

std::string gif_range_text(const std::optional<std::pair<float, float>>& selection) {
    if (!selection) return "Exports the whole video (select a section to export part of it)";
    // The two ends may come in either order; (6.0, 2.5) reads as 2.5s – 6.0s.
    const float lo = std::min(selection->first, selection->second);
    const float hi = std::max(selection->first, selection->second);
    return fmt::format("Exports the selection ({:.1f}s \u2013 {:.1f}s)", lo, hi);
}

bool save_as_hevc(bool video_hevc) {
    return video_hevc && qy::capture::video::hevc::hevc_available();
}

void warm_hevc_probe() {
    try {
        std::thread([] { (void)qy::capture::video::hevc::hevc_available(); }).detach();
    } catch (const std::system_error&) {
        // The first draw that needs it asks instead.
    }
}

SaveOrder save_order(const VideoDoc& doc, std::filesystem::path target, bool hevc) {
    SaveOrder order;
    order.source = doc.path;
    order.target = std::move(target);
    order.kept = doc.kept_ranges();
    order.hevc = hevc;
    return order;
}

GifOrder gif_order(const VideoDoc& doc, std::filesystem::path target) {
    GifOrder order;
    order.source = doc.path;
    order.target = std::move(target);
    order.settings.fps = doc.gif.fps;
    order.settings.max_width = doc.gif.max_width;
    order.settings.loop_forever = doc.gif.loop_forever;
    order.settings.dither = doc.gif.dither;
    // Without a selection the range stays unset and export_gif takes the whole video. A selection
    // whose ends are equal makes an empty range, which export_gif refuses.
    if (doc.selection) {
        const float lo = std::min(doc.selection->first, doc.selection->second);
        const float hi = std::max(doc.selection->first, doc.selection->second);
        order.settings.range = TimeRange{Duration::from_seconds(lo), Duration::from_seconds(hi)};
    }
    return order;
}

}  // namespace qy::app::video_tab

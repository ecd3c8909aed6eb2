#pragma once
// Commands that make one new result of several captures: Create from
// Template, Combine Images and Create Video from Images. The captures they
// work on (the Library view's selection, else the open images) are read and
// flattened on a worker, and the command's dialog opens when they arrive;
// the dialogs' primary buttons apply here. GUI thread; the slide show is
// written by a worker that answers with job::VideoCreated.

#include "app/model/job.hpp"
#include "app/vocabulary/dialog.hpp"
#include "capture/video/edit/images_to_video.hpp"
#include "core/basics/error.hpp"
#include "core/basics/pixels.hpp"
#include "core/model/document.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qy::app::model {

class AppModel;

// What the selected images are made of, taken on the GUI thread: the
// project files of the image items selected in the Library view (while it
// is shown), and the open image tabs as the fallback, a document (its
// pixels shared) or a placeholder tab's project file each.
struct ImageSources {
    std::vector<std::filesystem::path> library;
    struct Tab {
        std::optional<core::DocumentState> document;
        std::filesystem::path path;  // when there is no document yet
    };
    std::vector<Tab> tabs;
};

// On a worker: the library files that open, flattened in selection order;
// when none does, the tabs flattened in tab order. What cannot be read is
// skipped without a message.
std::vector<core::RgbaImage> read_selected_images(const ImageSources& sources);

// The slide show's frames: each image blended over an opaque white canvas
// as large as the largest width and height (2 × 2 without images), its top
// left at half the difference (integer division), shown `seconds` each. The
// images are released as their canvases are made.
Result<std::vector<::qy::capture::video::edit::ShownImage>> slide_canvases(
    std::vector<core::RgbaImage> images, float seconds);

class Composition {
public:
    using Purpose = job::SelectedImages::Purpose;

    explicit Composition(AppModel& app) : m_app(app) {}

    // The commands: collect the selected images on a worker, then open the
    // dialog or show why not (images_ready). A command given while images
    // are still being collected is dropped.
    void request(Purpose purpose);
    void images_ready(job::SelectedImages selected);
    ImageSources selected_sources() const;

    // [SECTION] The dialogs' primary buttons
    // The template document as the active capture, its pictures moved out
    // of the dialog; nothing for an unknown template. A canvas too large
    // for the pixel budget is told in a toast.
    void create_from_template(vocabulary::dialog::FromTemplate& d);
    // The combined capture (type combined) as the active tab; a result past
    // the pixel budget is told in a toast and nothing is made.
    void combine(const vocabulary::dialog::CombineImages& d);
    // Sets the busy text "Creating video…" and writes the slide show to a
    // temporary MP4 on a worker of its own; the job's answer opens it.
    void create_video_from_images(std::vector<core::RgbaImage> images, float seconds_per_image,
                                  std::uint32_t fps);

    bool collecting() const { return m_collecting; }

private:
    AppModel& m_app;
    bool m_collecting = false;
};

}  // namespace qy::app::model

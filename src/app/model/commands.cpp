// What the commands share beyond their handlers (execute.cpp): the kind
// labels of "Select all {kind} objects", reading an imported stamp on a
// worker and the stamp it becomes.

#include "app/model/app_actions.hpp"
#include "app/model/app_model.hpp"
#include "app/model/spawn_job.hpp"

#include "app/shell/stamp_store.hpp"
#include "core/export/open.hpp"
#include "core/basics/file.hpp"
#include "core/imageops/combine.hpp"
#include "core/imageops/geometry.hpp"
#include "core/imageops/pixel_edits.hpp"
#include "core/basics/log.hpp"
#include "core/basics/overload.hpp"
#include "core/model/edit.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace qy::app::model {

namespace {
// An SVG stamp larger than this is not a stamp.
constexpr std::uint64_t k_max_stamp_svg_bytes = 32u << 20;
}  // namespace

std::string_view object_kind_label(const core::Object& o) {
    if (const auto* a = std::get_if<core::ArrowObj>(&o.kind))
        return a->start_head != core::ArrowHead::None || a->end_head != core::ArrowHead::None
                   ? "Arrow"
                   : "Line";
    if (const auto* i = std::get_if<core::ImageObj>(&o.kind))
        return i->role == core::ImageRole::Cursor ? "Cursor" : "Image";
    static constexpr std::string_view labels[] = {
        "Arrow", "Shape",       "Text", "Callout", "Stamp",   "Image",     "Pen",
        "Highlighter", "Step", "Blur", "Magnify", "Spotlight", "Simplify"};
    return labels[o.kind.index()];
}

core::export_::EncodeOptions encode_options(std::uint8_t quality) {
    core::export_::EncodeOptions o;
    o.background = core::Color{255, 255, 255, 255};
    o.scale = 1.0f;
    o.quality = quality;
    o.pdf_page = core::export_::PdfPage::FitImage;
    return o;
}

// Reads the chosen picture off the GUI thread; a file that does not read
// ends the import without a word.
void import_stamp_file(const std::string& path, const std::filesystem::path& stamps,
                       JobChannel::Sender tx) {
    const job::Message failed{"Import Stamp failed: " + std::string(k_no_thread)};
    spawn_job("import stamp", tx, failed, [path, stamps, tx] {
        std::string ext = std::filesystem::path(path).extension().string();
        for (char& c : ext)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        job::StampImported imported;
        if (ext == ".svg") {
            auto text = core::file::read_text(path, k_max_stamp_svg_bytes);
            if (!text) {
                log::info("quillotype::app", "import stamp: {}", text.error().to_string());
                return;
            }
            imported.source = core::SvgStamp{std::move(*text)};
        } else {
            auto image = core::export_::open_image(path);
            if (!image) {
                log::info("quillotype::app", "import stamp: {}", image.error().to_string());
                return;
            }
            auto picture = core::ImageRef::make(std::move(*image));
            // Kept beside the settings so the style still has it after a restart.
            if (auto kept = shell::keep_stamp_picture(stamps, picture); !kept)
                log::error("quillotype::app", "could not keep the stamp picture: {}",
                           kept.error().to_string());
            imported.source = core::ImageStamp{std::move(picture)};
        }
        (void)tx.send(std::move(imported));
    });
}

void AppModel::stamp_imported(job::StampImported imported) {
    auto proto = settings.style_for(core::Tool::Stamp);
    if (!proto) proto = core::tools::default_proto(core::Tool::Stamp);
    if (!proto) return;
    if (auto* stamp = std::get_if<core::StampObj>(&proto->kind))
        stamp->source = std::move(imported.source);
    settings.set_style(core::Tool::Stamp, std::move(*proto));
    tool = core::Tool::Stamp;
    toast("Click on the canvas to place the stamp");
}

}  // namespace qy::app::model

// Batch Convert on a worker: open, restyle, name, write, one file at a time.

#include "app/model/batch_convert.hpp"

#include "app/model/app_model.hpp"
#include "app/model/spawn_job.hpp"
#include "core/basics/file.hpp"
#include "core/export/filenames.hpp"
#include "core/export/formats.hpp"
#include "core/export/open.hpp"
#include "core/formats/project.hpp"
#include "core/model/document.hpp"
#include "core/render/render.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <new>
#include <system_error>

namespace qy::app::model {
namespace {

namespace fs = std::filesystem;
namespace ex = core::export_;

Result<void> write_claimed(const core::Document& doc, const fs::path& path, const BatchInput& in) {
    if (in.format == ex::ImageFormat::project) return core::project::save(doc, path);
    ex::EncodeOptions options;
    options.background = core::Color{255, 255, 255, 255};
    options.scale = in.scale;
    options.quality = in.quality;
    options.pdf_page = ex::PdfPage::fit_image;
    const auto bytes = QY_TRY(ex::encode(core::render::flatten(doc), in.format, options));
    return ex::write_file(path, bytes);
}

// One file; the failure text without the path.
Result<void> convert_one(const fs::path& source, const BatchInput& in) {
    core::Document doc = QY_TRY(ex::open_document(source));
    if (!in.effects.empty()) doc.effects = in.effects;
    const fs::path folder = in.output_folder ? fs::path(*in.output_folder) : source.parent_path();
    const std::string stem =
        source.has_filename() ? ex::lossy_utf8(source.stem().string()) : std::string("image");
    const fs::path target = QY_TRY(ex::claim_unique_path(folder, stem, ex::extension(in.format)));
    auto written = write_claimed(doc, target, in);
    if (!written) {
        // The name was claimed empty for this file: nothing else is there.
        std::error_code ec;
        fs::remove(target, ec);
    }
    return written;
}

}  // namespace

std::string convert_files(const BatchInput& input) {
    int converted = 0;
    std::vector<std::string> failures;
    for (const std::string& file : input.files) {
        Result<void> r = ok();
        try {
            r = convert_one(file, input);
        } catch (const std::bad_alloc&) {
            r = fail("out of memory");
        }
        if (r)
            ++converted;
        else
            failures.push_back(fmt::format("{}: {}", ex::lossy_utf8(file), r.error().to_string()));
    }
    if (failures.empty()) return fmt::format("Converted {} file(s)", converted);
    return fmt::format("Converted {} file(s); {} failed: {}", converted, failures.size(),
                       fmt::join(failures, "; "));
}

void batch_convert(AppModel& app, BatchInput input) {
    input.quality = app.settings.jpeg_quality;
    app.status = fmt::format("Converting {} files\u2026", input.files.size());
    const auto tx = app.job_sender();
    const job::Message failed{"Batch convert failed: " + std::string(k_no_thread)};
    spawn_job("batch convert", tx, failed, [input = std::move(input), tx] {
        (void)tx.send(job::Message{convert_files(input)});
    });
}

}  // namespace qy::app::model

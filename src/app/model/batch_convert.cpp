// Batch Convert on a worker: open, restyle, encode and write side by side,
// the names claimed in the list's order.

#include "app/model/batch_convert.hpp"

#include "app/model/app_model.hpp"
#include "app/model/spawn_job.hpp"
#include "core/basics/file.hpp"
#include "core/basics/parallel.hpp"
#include "core/export/filenames.hpp"
#include "core/export/formats.hpp"
#include "core/export/open.hpp"
#include "core/formats/project.hpp"
#include "core/model/document.hpp"
#include "core/render/render.hpp"

#include <fmt/format.h>

#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <new>
#include <system_error>
#include <variant>

namespace qy::app::model {
namespace {

namespace fs = std::filesystem;
namespace ex = core::export_;

// What a file becomes before its name is claimed: the encoded image, or
// the restyled document a project is saved from.
using Prepared = std::variant<std::vector<std::uint8_t>, core::Document>;

bool opaque(const core::RgbaImage& image) {
    std::atomic<bool> all{true};
    core::parallel_rows(image.height(), [&](std::uint32_t from, std::uint32_t to) {
        for (std::uint32_t y = from; y < to && all.load(std::memory_order_relaxed); ++y) {
            const std::uint8_t* row = image.row(y);
            for (std::uint32_t x = 0; x < image.width(); ++x)
                if (row[4 * x + 3] != 255) {
                    all = false;
                    return;
                }
        }
    });
    return all;
}

// Opens, restyles and encodes one file; the failure text without the path.
Result<Prepared> prepare(const fs::path& source, const BatchInput& in) {
    core::Document doc = QY_TRY(ex::open_document(source));
    if (!in.effects.empty()) doc.effects = in.effects;
    if (in.format == ex::ImageFormat::Project) return Prepared(std::move(doc));
    ex::EncodeOptions options;
    options.background = core::Color{255, 255, 255, 255};
    options.scale = in.scale;
    options.quality = in.quality;
    options.pdf_page = ex::PdfPage::FitImage;
    // Nothing drawn over an opaque picture and no effects: it flattens to
    // itself, so the render (most of a file's cost) is skipped. Translucent
    // pixels still go through it: premultiplied alpha rounds them.
    if (doc.objects.empty() && doc.effects.empty() && opaque(doc.base.image()))
        return Prepared(QY_TRY(ex::encode(doc.base.image(), in.format, options)));
    return Prepared(QY_TRY(ex::encode(core::render::flatten(doc), in.format, options)));
}

// Claims the output's name: the next free one, created empty.
Result<fs::path> claim(const fs::path& source, const BatchInput& in) {
    const fs::path folder = in.output_folder ? fs::path(*in.output_folder) : source.parent_path();
    const std::string stem =
        source.has_filename() ? ex::lossy_utf8(source.stem().string()) : std::string("image");
    return ex::claim_unique_path(folder, stem, ex::extension(in.format));
}

// Fills the claimed `target`.
Result<void> write_out(const fs::path& target, const Prepared& prepared) {
    const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&prepared);
    auto written = bytes ? ex::write_file(target, *bytes)
                         : core::project::save(std::get<core::Document>(prepared), target);
    if (!written) {
        // The name was claimed empty for this file: nothing else is there.
        std::error_code ec;
        fs::remove(target, ec);
    }
    return written;
}

template <typename F>
auto guarded(F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (const std::bad_alloc&) {
        return fail("out of memory");
    }
}

}  // namespace

std::string convert_files(const BatchInput& input) {
    // Files are opened, encoded and written side by side on the worker
    // pool, a few at a time (each holds a whole picture); only the names are
    // claimed one by one in the list's order, so a batch names its outputs
    // as a one-at-a-time run would.
    struct Step {
        std::size_t index = 0;
        Result<Prepared> prepared = fail("not converted");
        fs::path target;
    };
    using StepPtr = std::shared_ptr<Step>;
    const std::size_t count = input.files.size();
    std::vector<Result<void>> results(count, ok());
    std::size_t next = 0;
    const auto tokens = static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
    const auto take = tbb::make_filter<void, std::size_t>(
        tbb::filter_mode::serial_in_order, [&](tbb::flow_control& fc) -> std::size_t {
            if (next == count) fc.stop();
            return next++;
        });
    const auto prepare_one = tbb::make_filter<std::size_t, StepPtr>(tbb::filter_mode::parallel, [&](std::size_t i) {
        auto step = std::make_shared<Step>();
        step->index = i;
        step->prepared = guarded([&] { return prepare(input.files[i], input); });
        return step;
    });
    const auto claim_one = tbb::make_filter<StepPtr, StepPtr>(tbb::filter_mode::serial_in_order, [&](StepPtr step) {
        Result<void>& r = results[step->index];
        if (!step->prepared) {
            r = fail(step->prepared.error());
            return step;
        }
        auto target = guarded([&] { return claim(input.files[step->index], input); });
        if (target)
            step->target = std::move(*target);
        else
            r = fail(target.error());
        return step;
    });
    const auto write_one = tbb::make_filter<StepPtr, void>(tbb::filter_mode::parallel, [&](const StepPtr& step) {
        if (step->target.empty()) return;
        results[step->index] = guarded([&] { return write_out(step->target, *step->prepared); });
    });
    tbb::parallel_pipeline(tokens, take & prepare_one & claim_one & write_one);
    int converted = 0;
    std::vector<std::string> failures;
    for (std::size_t i = 0; i < count; ++i) {
        if (results[i])
            ++converted;
        else
            failures.push_back(
                fmt::format("{}: {}", ex::lossy_utf8(input.files[i]), results[i].error().to_string()));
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

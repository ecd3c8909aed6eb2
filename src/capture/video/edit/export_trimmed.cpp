#include "capture/video/edit/export_trimmed.hpp"

#include "capture/video/edit/encode_sink.hpp"
#include "capture/video/edit/files.hpp"
#include "capture/video/edit/frame_plan.hpp"
#include "capture/video/edit/pcm_range_reader.hpp"
#include "capture/video/mp4/parser.hpp"
#include "capture/video/reader/video_reader.hpp"
#include "core/file.hpp"
#include "core/log.hpp"
#include "core/numeric.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace qy::capture::video::edit {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view k_log = "qy_capture::video::edit";

// Copies the compressed audio samples whose decode time lies in the kept
// ranges; the track is dropped when none does.
Result<void> copy_audio_samples(mp4::Mp4Writer& writer, const mp4::Track& track, int file,
                                std::span<const TimeRange> ranges) {
    writer.set_passthrough_audio(track.timescale, track.sample_entry);
    std::vector<std::uint8_t> buffer;
    bool any = false;
    for (const TimeRange& r : ranges) {
        const auto from = saturate_cast<std::uint64_t>(r.start.seconds() * track.timescale);
        const auto to = saturate_cast<std::uint64_t>(r.end.seconds() * track.timescale);
        for (const mp4::Sample& s : track.samples) {
            if (s.dts < from || s.dts >= to) continue;
            QY_TRY(mp4::read_at(file, s.offset, s.size, buffer));
            QY_TRY(writer.write_passthrough_audio_sample(buffer, s.duration));
            any = true;
        }
    }
    if (!any) writer.clear_audio();
    return ok();
}

}  // namespace

Result<void> export_trimmed(const fs::path& source, const fs::path& output,
                            std::span<const TimeRange> kept, const ExportProgress& progress) {
    std::optional<reader::VideoReader> reader = QY_TRY(reader::VideoReader::open(source));
    const reader::VideoInfo info = reader->info();
    const std::vector<TimeRange> ranges = normalize_ranges(kept, Duration::from(info.duration));
    if (ranges.empty()) return fail("nothing to export: the kept ranges are empty");

    // Onto its own source the movie goes to a sibling first, beside the file
    // itself when the output is a link, so the final rename stays in its folder.
    const bool onto_source = same_file(source, output);
    fs::path replaced = output;
    if (onto_source)
        if (auto resolved = core::file::resolve_links(output)) replaced = *resolved;
    const fs::path target = onto_source ? trim_sibling(replaced) : output;

    const std::vector<PlannedFrame> plan =
        plan_frames(reader->times(), reader->timescale(), reader->end_ticks(), info.frame_count, ranges);
    if (plan.empty()) return fail("no frames in the kept ranges");
    const std::vector<std::uint64_t> durations = planned_durations(plan);

    const FrameSize size = encoded_size(info.width, info.height);
    const std::uint32_t rate = trim_frame_rate(info.fps);
    EncodeSink sink = QY_TRY(EncodeSink::create(target, size.width, size.height, rate, k_trim_timescale));
    for (std::size_t k = 0; k < plan.size(); ++k) {
        const RgbaImage frame = QY_TRY(reader->frame(plan[k].frame));
        QY_TRY(sink.push(frame, durations[k], plan[k].first_of_range && k > 0));
        if (progress) progress(k + 1, plan.size());
    }
    mp4::Mp4Writer writer = QY_TRY(std::move(sink).finish());

    bool mov = container_for(output);
    if (const auto& audio = reader->movie().audio) {
        if (!audio->pcm) {
            QY_TRY(copy_audio_samples(writer, *audio, reader->file(), ranges));
        } else {
            const mp4::PcmLayout& pcm = *audio->pcm;
            core::file::Fd again(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
            if (!again)
                return Failure{error("{}", std::strerror(errno)).context(fmt::format("opening {}", source.string()))};
            PcmRangeReader pcm_reader = PcmRangeReader::create(std::move(again), pcm, ranges);
            QY_TRY(writer.add_pcm_audio(pcm.rate, pcm.channels, std::move(pcm_reader).into_source()));
            if (!mov) {
                log::warn(k_log, "PCM audio requires QuickTime; writing a QuickTime file at {}",
                          output.string());
                mov = true;
            }
        }
    }
    // The source is closed before anything replaces it.
    reader.reset();

    QY_TRY(writer.write_file(target, mov));
    if (!onto_source) return ok();
    if (::rename(target.c_str(), replaced.c_str()) != 0) {
        const int err = errno;
        ::unlink(target.c_str());
        return Failure{error("{}", std::strerror(err)).context(fmt::format("replacing {}", output.string()))};
    }
    return ok();
}

}  // namespace qy::capture::video::edit

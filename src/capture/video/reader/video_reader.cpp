#include "capture/video/reader/video_reader.hpp"

#include "core/basics/log.hpp"
#include "core/basics/utf8.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <numeric>

namespace qy::capture::video::reader {

namespace {

constexpr int k_empty_drains = 3;
// Samples opening feeds at most while looking for frame 0: more than a
// group of pictures of our recordings (2 s) or of ffmpeg's default (250).
constexpr std::uint64_t k_open_samples = 300;

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return sum;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

// Presentation time of a sample in track units, in checked 64-bit arithmetic.
std::int64_t pts_of(const mp4::Sample& s) {
    const auto dts = static_cast<std::int64_t>(
        std::min<std::uint64_t>(s.dts, std::numeric_limits<std::int64_t>::max()));
    return saturating_add(dts, s.cts_offset);
}

std::chrono::nanoseconds ticks_to_duration(std::uint64_t ticks, std::uint32_t timescale) {
    const unsigned __int128 ns = static_cast<unsigned __int128>(ticks) * 1'000'000'000u / timescale;
    const auto max = static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max());
    return std::chrono::nanoseconds(static_cast<std::int64_t>(std::min(ns, max)));
}

}  // namespace

Result<VideoReader> VideoReader::open(const std::filesystem::path& path) {
    const std::string shown = path.string();
    VideoReader r;
    r.m_path = path;
    auto opening = [&](Error e) { return Failure{std::move(e).context(fmt::format("opening {}", shown))}; };
    // Without blocking: a FIFO named like a movie would otherwise wait in
    // open() for a writer that never comes. Only regular files are read.
    r.m_file = core::file::Fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!r.m_file) return opening(error("{}", std::strerror(errno)));
    struct stat st {};
    if (::fstat(r.m_file.get(), &st) != 0) return opening(error("{}", std::strerror(errno)));
    if (S_ISDIR(st.st_mode)) return opening(error("{}", std::strerror(EISDIR)));
    if (!S_ISREG(st.st_mode)) return opening(error("not a regular file"));
    r.m_movie = QY_TRY_CTX(mp4::parse_movie(r.m_file.get()), "parsing {}", shown);
    if (!r.m_movie.video) return fail("{} has no video track", shown);
    const mp4::Track& track = r.video();
    if ((track.codec != "avc1" && track.codec != "avc3") || !track.avc)
        return fail("unsupported video codec '{}' (only H.264 is supported)", qy::lossy_utf8(track.codec));
    const std::vector<mp4::Sample>& samples = track.samples;
    if (samples.empty()) return fail("video track has no frames");
    r.m_timescale = track.timescale;

    // Display order: by presentation time, ties by decode index.
    const std::size_t n = samples.size();
    std::vector<std::int64_t> pts(n);
    for (std::size_t i = 0; i < n; ++i) pts[i] = pts_of(samples[i]);
    r.m_order.resize(n);
    std::iota(r.m_order.begin(), r.m_order.end(), 0u);
    if (!std::is_sorted(pts.begin(), pts.end()))
        std::stable_sort(r.m_order.begin(), r.m_order.end(),
                         [&](std::uint32_t a, std::uint32_t b) { return pts[a] < pts[b]; });
    r.m_rank.resize(n);
    for (std::size_t k = 0; k < n; ++k) r.m_rank[r.m_order[k]] = static_cast<std::uint32_t>(k);

    // Times count from the earliest presentation; the difference of two
    // signed values always fits unsigned.
    const std::int64_t first = *std::min_element(pts.begin(), pts.end());
    auto since_first = [&](std::int64_t t) { return static_cast<std::uint64_t>(t) - static_cast<std::uint64_t>(first); };
    r.m_times.resize(n);
    for (std::size_t k = 0; k < n; ++k) r.m_times[k] = since_first(pts[r.m_order[k]]);
    for (std::size_t i = 0; i < n; ++i)
        r.m_end_ticks = std::max(r.m_end_ticks, saturating_add(since_first(pts[i]), std::uint64_t{samples[i].duration}));

    for (std::size_t i = 0; i < n; ++i)
        if (samples[i].sync) r.m_sync_points.emplace_back(static_cast<std::uint32_t>(i), r.m_rank[i]);
    if (r.m_sync_points.empty() || r.m_sync_points.front().first != 0)
        r.m_sync_points.insert(r.m_sync_points.begin(), {0u, r.m_rank[0]});

    r.m_info.duration = ticks_to_duration(r.m_end_ticks, r.m_timescale);
    const double seconds = static_cast<double>(r.m_end_ticks) / r.m_timescale;
    r.m_info.fps = seconds > 0 ? static_cast<float>(static_cast<double>(n) / seconds) : 0.0f;
    r.m_info.frame_count = n;
    r.m_info.width = track.width;
    r.m_info.height = track.height;
    r.m_info.has_audio = r.m_movie.audio.has_value();

    // A file whose first samples give no picture is given up on early: a
    // table of millions of junk samples must not be read to its end.
    const RgbaImage* first_frame = QY_TRY(r.decode_frame(0, k_open_samples));
    r.m_info.width = first_frame->width();
    r.m_info.height = first_frame->height();
    return r;
}

std::pair<std::uint32_t, std::uint32_t> VideoReader::sync_point_for(std::uint64_t display) const {
    const auto after = std::upper_bound(m_sync_points.begin(), m_sync_points.end(), display,
                                        [](std::uint64_t d, const auto& p) { return d < p.second; });
    return after == m_sync_points.begin() ? m_sync_points.front() : *(after - 1);
}

Result<void> VideoReader::restart_at(std::uint64_t decode, std::uint64_t display) {
    auto created = H264Decoder::create();
    if (!created) return Failure{std::move(created).error()};
    H264Decoder decoder = std::move(*created);
    if (const auto& avc = video().avc) {
        std::vector<std::uint8_t> sets;
        for (const auto* list : {&avc->sps, &avc->pps})
            for (const mp4::Bytes& set : *list) {
                sets.insert(sets.end(), {0, 0, 0, 1});
                sets.insert(sets.end(), set.begin(), set.end());
            }
        QY_TRY(decoder.decode(sets));
    }
    m_decoder = std::move(decoder);
    m_pending.clear();
    m_next_decode = decode;
    m_next_display = display;
    m_skipped = false;
    ++m_stats.restarts;
    return ok();
}

Result<RgbaImage> VideoReader::frame(std::uint64_t index) {
    const RgbaImage* image = QY_TRY(frame_view(index));
    return *image;
}

Result<const RgbaImage*> VideoReader::frame_view(std::uint64_t index) {
    return decode_frame(index, std::numeric_limits<std::uint64_t>::max());
}

Result<RgbaImage> VideoReader::take_frame(std::uint64_t index) {
    constexpr std::uint64_t k_all = std::numeric_limits<std::uint64_t>::max();
    auto decoded = decode_frame(index, k_all);
    if (!decoded && !m_current && m_taken) {
        // frame() would hand out the picture before as the stand-in of one
        // that never comes out; it was handed over, so it is decoded again.
        if (auto again = decode_frame(*m_taken, k_all)) decoded = std::move(again);
    }
    QY_TRY(std::move(decoded));
    m_taken = m_current->first;
    RgbaImage taken = std::move(m_current->second);
    m_current.reset();
    return taken;
}

Result<const RgbaImage*> VideoReader::decode_frame(std::uint64_t index, std::uint64_t max_fed) {
    const std::vector<mp4::Sample>& samples = video().samples;
    const std::uint64_t n = samples.size();
    const std::uint64_t wanted = std::min(index, n - 1);
    if (m_current && m_current->first == wanted) return &m_current->second;

    const auto [kd, kv] = sync_point_for(wanted);
    const bool pending = std::any_of(m_pending.begin(), m_pending.end(),
                                     [&](const auto& p) { return p.first == wanted; });
    // Forward within the group of pictures (or to a frame already decoded)
    // goes on decoding; anything else restarts at the sync point. A sync
    // sample that is the next to be fed, with every picture before it out
    // and numbered, is simply decoded on: playback never makes a new
    // decoder. After a skipped sample the numbers are off, and the restart
    // puts them right.
    const bool at_sync = kd == m_next_decode && kv == m_next_display && !m_skipped;
    const bool reached = kd < m_next_decode || at_sync;
    const bool forward = m_decoder && (wanted >= m_next_display ? pending || reached : pending);
    if (!forward) QY_TRY(restart_at(kd, kv));

    bool restarted = false;
    int empty_drains = 0;
    std::uint64_t fed = 0;
    for (;;) {
        while (!m_pending.empty()) {
            const std::uint64_t front = m_pending.front().first;
            if (front < wanted) {
                m_pending.pop_front();
                continue;
            }
            if (front == wanted || restarted) {
                // After a restart the next picture stands in for one that
                // never comes out (its sample could not be decoded).
                if (m_current) m_spare = std::move(m_current->second);
                m_current.emplace(wanted, std::move(m_pending.front().second));
                m_pending.pop_front();
                return &m_current->second;
            }
            QY_TRY(restart_at(kd, kv));
            restarted = true;
        }

        if (fed == max_fed) break;
        if (m_next_decode < n) {
            ++fed;
            const std::uint64_t i = m_next_decode;
            const mp4::Sample& s = samples[i];
            QY_TRY(mp4::read_at(m_file.get(), s.offset, s.size, m_sample));
            m_annexb.clear();
            const auto& avc = video().avc;
            QY_TRY(avcc_to_annexb(m_sample, avc ? avc->nal_length_size : 4u, m_annexb));
            ++m_next_decode;
            if (!m_decoder) return fail("decoder not initialised");
            ++m_stats.samples_fed;
            auto picture = m_decoder->decode(m_annexb, std::move(m_spare));
            m_spare = RgbaImage{};
            if (!picture) {
                log::debug(k_reader_target, "skipping undecodable sample {}: {}", i, picture.error().to_string());
                m_skipped = true;
                continue;
            }
            if (*picture) m_pending.emplace_back(m_next_display++, std::move(**picture));
            continue;
        }

        std::vector<RgbaImage> rest;
        if (m_decoder) rest = QY_TRY(m_decoder->flush());
        for (RgbaImage& image : rest) m_pending.emplace_back(m_next_display++, std::move(image));
        if (rest.empty() && ++empty_drains == k_empty_drains) break;
    }
    if (m_current) return &m_current->second;
    return fail("frame {} could not be decoded", index);
}

}  // namespace qy::capture::video::reader

/*
 * Routes the recording's controls to the state its threads share, and builds the names of its
 * temporary files. An engaged m_pipeline is what marks a recording as held here: each control
 * tests it before touching the shared state. cancel() takes the pipeline out, and both the
 * destructor and move assignment end a recording through it.
 */
#include "capture/video/recorder/recorder.hpp"

#include "core/basics/utf8.hpp"

#include <fmt/format.h>

#include <unistd.h>

#include <utility>

namespace qy::capture::video::recorder {

// [SECTION] Recorder

Recorder::Recorder(RecordOptions options, Pipeline pipeline)
    : m_options(std::move(options)), m_pipeline(std::move(pipeline)) {}

// A moved-from std::optional stays engaged, so the exchange empties the source; otherwise its
// destructor would cancel a pipeline it no longer owns.
Recorder::Recorder(Recorder&& other) noexcept
    : m_options(std::move(other.m_options)),
      m_pipeline(std::exchange(other.m_pipeline, std::nullopt)) {}

Recorder& Recorder::operator=(Recorder&& other) noexcept {
    if (this != &other) {
        // The recording held so far is ended before its pipeline is replaced.
        cancel();
        m_options = std::move(other.m_options);
        m_pipeline = std::exchange(other.m_pipeline, std::nullopt);
    }
    return *this;
}

Recorder::~Recorder() { cancel(); }

void Recorder::pause() {
    if (m_pipeline) m_pipeline->shared->pause();
}

void Recorder::resume() {
    if (m_pipeline) m_pipeline->shared->resume();
}

void Recorder::cancel() {
    // The member is emptied first, so a second call, or the destructor later, finds nothing to
    // cancel.
    auto pipeline = std::exchange(m_pipeline, std::nullopt);
    if (pipeline) pipeline->cancel();
}

std::optional<std::string> Recorder::last_error() const {
    if (!m_pipeline) return std::nullopt;
    return m_pipeline->shared->last_error();
}

void Recorder::set_screen_marks(std::span<const ScreenMark> marks) {
    if (m_pipeline) m_pipeline->shared->set_marks(marks);
}

Duration Recorder::elapsed() const {
    if (!m_pipeline) return Duration{0};
    return m_pipeline->shared->elapsed();
}

bool Recorder::is_paused() const { return m_pipeline && m_pipeline->shared->is_paused(); }

bool Recorder::is_finished() const { return !m_pipeline || m_pipeline->shared->finished.load(); }

// [SECTION] Temporary names

namespace {

constexpr std::size_t k_max_name_bytes = 255;

// The first `n` bytes of valid UTF-8 `s`, less a character cut in two.
std::string utf8_prefix(std::string s, std::size_t n) {
    if (s.size() <= n) return s;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    // The loop above steps back over continuation bytes: for "aé" (3 bytes) and n = 2, s[2] is
    // one, s[1] is not, so only "a" is kept.
    s.resize(n);
    return s;
}

}  // namespace

std::filesystem::path temp_sibling(const std::filesystem::path& path, std::string_view suffix) {
    return temp_sibling(path, suffix, static_cast<std::uint32_t>(::getpid()));
}

std::filesystem::path temp_sibling(const std::filesystem::path& path, std::string_view suffix,
                                   std::uint32_t pid) {
    const std::filesystem::path file = path.filename();
    // A path such as "/tmp/" has an empty file name; it is then taken as the folder itself and the
    // name goes inside it.
    const bool names_file = !file.empty() && file != "." && file != "..";
    std::string stem = names_file ? lossy_utf8(file.stem().native()) : std::string("recording");
    const std::string tail = fmt::format(".{}.{}", pid, suffix);
    // The 1 is the leading dot. With pid 1234 and suffix "mp4" the tail takes 9 bytes, which
    // leaves 245 for the stem.
    const std::size_t room =
        k_max_name_bytes > tail.size() + 1 ? k_max_name_bytes - tail.size() - 1 : 0;
    const std::string name = "." + utf8_prefix(std::move(stem), room) + tail;
    return names_file ? path.parent_path() / name : path / name;
}

}  // namespace qy::capture::video::recorder

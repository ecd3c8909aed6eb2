#include "capture/video/mp4/writer.hpp"

#include "core/basics/file.hpp"
#include "core/basics/log.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

namespace qy::capture::video::mp4 {

namespace fs = std::filesystem;

namespace {

Error io_error(int err) { return error("{}", std::strerror(err)); }

// A write refused for want of room: a full disk, a quota, a file-size limit.
bool no_room(int err) { return err == ENOSPC || err == EDQUOT || err == EFBIG; }

// The errno of a failed write, kept beside its error so the finish can tell
// a full disk from a broken one.
thread_local int t_write_errno = 0;

Error write_error(int err) {
    t_write_errno = err;
    return io_error(err);
}

Result<void> pwrite_all(int fd, const std::uint8_t* data, std::size_t size, std::uint64_t at) {
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Failure{write_error(errno)};
        if (n == 0) return Failure{write_error(EIO)};
        data += n;
        size -= static_cast<std::size_t>(n);
        at += static_cast<std::uint64_t>(n);
    }
    return ok();
}

Result<void> write_all(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Failure{io_error(errno)};
        if (n == 0) return Failure{io_error(EIO)};
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return ok();
}

// What is copied between two write-behind steps: large enough for long
// sequential writes, small enough that the disk starts early.
constexpr std::uint64_t k_copy_step = 32u << 20;

// The page size the copy aligns its rounds to. On a machine of larger pages
// the rounds only align less well; the bytes are the same.
constexpr std::uint64_t k_page = 4096;

// The pipe of a spliced copy: one round of the copy passes through it.
// Rounds of a megabyte measured slower, not faster.
constexpr int k_pipe_bytes = 128 << 10;

bool unsupported(int err) { return err == EXDEV || err == EINVAL || err == ENOSYS || err == EOPNOTSUPP; }

// Empties the disk's own cache of a file while it is still being written:
// a data sync on a thread of its own each time the writer has passed
// another step, so the one sync that makes the file durable finds little
// left. The first write error it sees is kept for the writer, which must
// fail with it (the kernel reports an error once).
class Flusher {
public:
    explicit Flusher(int fd) : m_fd(fd) {
        try {
            m_thread = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            // No thread: the final sync does all the work, as it would.
        }
    }
    Flusher(const Flusher&) = delete;
    Flusher& operator=(const Flusher&) = delete;
    ~Flusher() { (void)stop(); }

    void passed(std::uint64_t written) {
        {
            std::lock_guard guard(m_lock);
            m_written = written;
        }
        m_wake.notify_one();
    }
    // Joins the thread; the write error it saw, 0 when none.
    int stop() {
        {
            std::lock_guard guard(m_lock);
            m_stop = true;
        }
        m_wake.notify_one();
        if (m_thread.joinable()) m_thread.join();
        return m_error;
    }

private:
    void run() {
        std::unique_lock guard(m_lock);
        std::uint64_t synced = 0;
        for (;;) {
            m_wake.wait(guard, [&] { return m_stop || m_written > synced; });
            if (m_stop) return;
            const std::uint64_t target = m_written;
            guard.unlock();
            const int err = ::fdatasync(m_fd) == 0 ? 0 : errno;
            guard.lock();
            // A file that cannot be synced so is left to the final sync.
            if (err == EINVAL || err == ENOSYS || err == EROFS || err == EINTR) return;
            if (err != 0) {
                m_error = err;
                return;
            }
            synced = target;
        }
    }

    int m_fd;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::uint64_t m_written = 0;
    bool m_stop = false;
    int m_error = 0;
    std::thread m_thread;
};

// Copies `len` bytes from `from` at `at` to `to` at `out`, in the kernel
// where the file systems allow it, in steps the disk writes behind.
Result<std::uint64_t> copy_range(int from, std::uint64_t at, int to, std::uint64_t out, std::uint64_t len) {
    // The copy's blocks in one allocation up front; a file system that
    // cannot, or a disk without the room, leaves it to the writes. (Asking
    // for sequential read-ahead of the payload made the copy slower.)
    (void)::fallocate(to, 0, static_cast<off_t>(out), static_cast<off_t>(len));
    std::uint64_t copied = 0;
    auto in = static_cast<off64_t>(at);
    auto put = static_cast<off64_t>(out);
    std::uint64_t behind = out;  // written up to here when the disk was last started
    std::optional<Flusher> flusher;
    if (len >= 2 * k_copy_step) flusher.emplace(to);
    // The write error the disk reported for an earlier step, 0 when none.
    auto step_done = [&]() -> int {
        const auto now = static_cast<std::uint64_t>(put);
        if (now - behind < k_copy_step) return 0;
        // The step two before is waited for, so the copy and the disk work
        // at once.
        const int err = core::file::write_behind(to, behind, now, 2 * k_copy_step);
        behind = now;
        if (flusher) flusher->passed(now);
        return err;
    };
    Bytes buffer;
    // Writes what a failed splice left in the pipe.
    auto drain = [&](int pipe_out, std::size_t left) -> Result<void> {
        buffer.resize(k_payload_buffer);
        while (left > 0) {
            const ssize_t n = ::read(pipe_out, buffer.data(), std::min(left, buffer.size()));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return Failure{io_error(n < 0 ? errno : EIO)};
            QY_TRY(pwrite_all(to, buffer.data(), static_cast<std::size_t>(n), static_cast<std::uint64_t>(put)));
            put += n;
            left -= static_cast<std::size_t>(n);
        }
        return ok();
    };
    // The payload starts 48 bytes into its file, the copy behind a header of
    // any length: the kernel's own copy then writes every page of the copy
    // in two pieces. Through a pipe of our own, each round ends on a page
    // boundary of the copy, so its pages are written whole. The source's
    // pages arrive a pipe slot each, lying across the copy's: one slot of
    // the pipe is kept for that overhang.
    bool spliced = (at - out) % k_page != 0;
    int ends[2] = {-1, -1};
    if (spliced && ::pipe2(ends, O_CLOEXEC) != 0) spliced = false;
    const core::file::Fd pipe_out(ends[0]), pipe_in(ends[1]);
    std::uint64_t round = 0;
    if (spliced) {
        (void)::fcntl(pipe_in.get(), F_SETPIPE_SZ, k_pipe_bytes);
        const int capacity = ::fcntl(pipe_in.get(), F_GETPIPE_SZ);
        if (capacity < static_cast<int>(2 * k_page))
            spliced = false;
        else
            round = (static_cast<std::uint64_t>(capacity) / k_page - 1) * k_page;
    }
    while (spliced && copied < len) {
        const std::uint64_t want = std::min(len - copied, round - static_cast<std::uint64_t>(put) % k_page);
        const ssize_t n = ::splice(from, &in, pipe_in.get(), nullptr, static_cast<std::size_t>(want), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && unsupported(errno)) break;
        if (n < 0) return Failure{io_error(errno)};
        if (n == 0) return copied;
        auto left = static_cast<std::size_t>(n);
        while (left > 0) {
            const ssize_t m = ::splice(pipe_out.get(), nullptr, to, &put, left, 0);
            if (m < 0 && errno == EINTR) continue;
            if (m < 0 && unsupported(errno)) {
                QY_TRY(drain(pipe_out.get(), left));
                spliced = false;
                break;
            }
            if (m < 0) return Failure{io_error(errno)};
            if (m == 0) return Failure{io_error(EIO)};
            left -= static_cast<std::size_t>(m);
        }
        copied += static_cast<std::uint64_t>(n);
        if (const int err = step_done()) return Failure{io_error(err)};
    }
    bool kernel = true;
    while (kernel && copied < len) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(len - copied, k_copy_step));
        const ssize_t n = ::copy_file_range(from, &in, to, &put, want, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && unsupported(errno)) {
            kernel = false;
            break;
        }
        if (n < 0) return Failure{io_error(errno)};
        if (n == 0) return copied;
        copied += static_cast<std::uint64_t>(n);
        if (const int err = step_done()) return Failure{io_error(err)};
    }
    if (copied < len) buffer.resize(k_payload_buffer);
    while (copied < len) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(len - copied, buffer.size()));
        const ssize_t n = ::pread(from, buffer.data(), want, in);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Failure{io_error(errno)};
        if (n == 0) break;
        QY_TRY(pwrite_all(to, buffer.data(), static_cast<std::size_t>(n), static_cast<std::uint64_t>(put)));
        in += n;
        put += n;
        copied += static_cast<std::uint64_t>(n);
        if (const int err = step_done()) return Failure{io_error(err)};
    }
    if (flusher)
        if (const int err = flusher->stop()) return Failure{io_error(err)};
    return copied;
}

// ".{name}.{hex}.qypart", the name cut (on a character boundary) so the whole
// fits one file-name component.
fs::path payload_name(const fs::path& output) {
    fs::path folder = output.parent_path();
    if (folder.empty()) folder = ".";
    std::string name = output.filename().string();
    if (name.empty()) name = "video";
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto nanos = std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
    const std::string tail = fmt::format(".{:x}.qypart", static_cast<std::uint64_t>(nanos));
    const std::size_t room = core::file::k_max_name - 1 - tail.size();
    if (name.size() > room) {
        std::size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name.resize(cut);
    }
    return folder / ("." + name + tail);
}

std::uint64_t mac_seconds_now() {
    constexpr std::uint64_t k_1904_to_1970 = 2082844800;
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
    return k_1904_to_1970 + static_cast<std::uint64_t>(std::max<std::int64_t>(0, secs));
}

void put_be(Bytes& out, std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A wide header carries a 64-bit size, for payloads a 32-bit one cannot
// hold or for a header written before the size is known.
enum class MdatHeader : std::uint8_t { Short, Wide };

void put_mdat_header(Bytes& out, std::uint64_t payload_len, MdatHeader header) {
    if (header == MdatHeader::Wide) {
        put_be(out, 1, 4);
        out.insert(out.end(), {'m', 'd', 'a', 't'});
        put_be(out, payload_len + 16, 8);
    } else {
        put_be(out, payload_len + 8, 4);
        out.insert(out.end(), {'m', 'd', 'a', 't'});
    }
}

void sync_folder(const fs::path& file) {
    fs::path folder = file.parent_path();
    if (folder.empty()) folder = ".";
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

}  // namespace

Result<Mp4Writer> Mp4Writer::create(const fs::path& output, std::uint32_t width,
                                    std::uint32_t height, std::uint32_t timescale) {
    Mp4Writer w;
    const fs::path shown = payload_name(output);
    fs::path folder = output.parent_path();
    if (folder.empty()) folder = ".";
    w.m_dir_fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (w.m_dir_fd < 0)
        return Failure{io_error(errno).context(fmt::format("creating {}", shown.string()))};
    const std::string name = shown.filename().native();
    w.m_fd = ::openat(w.m_dir_fd, name.c_str(),
                      O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (w.m_fd < 0)
        return Failure{io_error(errno).context(fmt::format("creating {}", shown.string()))};
    // Held for the writer's life (and dropped with the process, however it
    // ends): a payload nobody holds is a leftover.
    (void)::flock(w.m_fd, LOCK_EX | LOCK_NB);
    struct stat st {};
    if (::fstat(w.m_fd, &st) == 0) {
        w.m_dev = st.st_dev;
        w.m_ino = st.st_ino;
    }
    w.m_payload_path = shown;
    w.m_payload_name = name;
    const std::uint8_t zeros[k_reserved_bytes] = {};
    QY_TRY_CTX(pwrite_all(w.m_fd, zeros, sizeof zeros, 0), "writing video payload");
    w.m_written = k_reserved_bytes;
    w.m_buffer.reserve(k_payload_buffer);
    w.m_creation_time = mac_seconds_now();
    w.m_width = width;
    w.m_height = height;
    w.m_timescale = timescale == 0 ? 1 : timescale;
    return w;
}

Mp4Writer::Mp4Writer(Mp4Writer&& o) noexcept
    : m_payload_path(std::exchange(o.m_payload_path, {})),
      m_payload_name(std::exchange(o.m_payload_name, {})),
      m_dir_fd(std::exchange(o.m_dir_fd, -1)),
      m_dev(o.m_dev),
      m_ino(o.m_ino),
      m_sps(std::move(o.m_sps)),
      m_pps(std::move(o.m_pps)),
      m_samples(std::move(o.m_samples)),
      m_fd(std::exchange(o.m_fd, -1)),
      m_buffer(std::move(o.m_buffer)),
      m_written(o.m_written),
      m_audio(std::move(o.m_audio)),
      m_payload_len(o.m_payload_len),
      m_creation_time(o.m_creation_time),
      m_width(o.m_width),
      m_height(o.m_height),
      m_timescale(o.m_timescale),
      m_keep_payload(o.m_keep_payload),
      m_limits(o.m_limits) {}

Mp4Writer& Mp4Writer::operator=(Mp4Writer&& o) noexcept {
    if (this != &o) {
        this->~Mp4Writer();
        new (this) Mp4Writer(std::move(o));
    }
    return *this;
}

Mp4Writer::~Mp4Writer() { close_and_discard(); }

void Mp4Writer::close_and_discard() noexcept {
    // Removed through its own folder, and only while the name is still the
    // payload's: a folder swapped for a link, or a name taken over, is left.
    const bool remove = !m_keep_payload && !m_payload_name.empty() && payload_linked();
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (remove) ::unlinkat(m_dir_fd, m_payload_name.c_str(), 0);
    if (m_dir_fd >= 0) ::close(m_dir_fd);
    m_dir_fd = -1;
    m_payload_path.clear();
    m_payload_name.clear();
}

bool Mp4Writer::payload_linked() const {
    if (m_dir_fd < 0 || m_payload_name.empty()) return false;
    struct stat named {};
    if (::fstatat(m_dir_fd, m_payload_name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) return false;
    return named.st_dev == m_dev && named.st_ino == m_ino && named.st_nlink > 0;
}

Result<void> Mp4Writer::flush() {
    if (m_buffer.empty()) return ok();
    QY_TRY(pwrite_all(m_fd, m_buffer.data(), m_buffer.size(), m_written));
    m_written += m_buffer.size();
    m_buffer.clear();
    return ok();
}

Result<void> Mp4Writer::append(std::span<const std::uint8_t> bytes) {
    if (m_buffer.size() + bytes.size() > k_payload_buffer) QY_TRY(flush());
    if (bytes.size() >= k_payload_buffer) {
        QY_TRY(pwrite_all(m_fd, bytes.data(), bytes.size(), m_written));
        m_written += bytes.size();
        return ok();
    }
    m_buffer.insert(m_buffer.end(), bytes.begin(), bytes.end());
    return ok();
}

void Mp4Writer::set_parameter_sets(std::span<const std::uint8_t> sps,
                                   std::span<const std::uint8_t> pps) {
    m_sps.assign(sps.begin(), sps.end());
    m_pps.assign(pps.begin(), pps.end());
}

Result<void> Mp4Writer::write_video_sample(std::span<const std::uint8_t> bytes,
                                           std::uint32_t duration, bool keyframe) {
    if (bytes.empty()) return fail("empty video sample");
    if (m_fd < 0) return fail("writer already finished");
    QY_TRY_CTX(append(bytes), "writing video payload");
    m_samples.push_back({m_payload_len, static_cast<std::uint32_t>(bytes.size()),
                         duration == 0 ? 1u : duration, keyframe});
    m_payload_len += bytes.size();
    return ok();
}

void Mp4Writer::set_passthrough_audio(std::uint32_t timescale, Bytes sample_entry) {
    m_audio = PassthroughTrack{std::move(sample_entry), {}, timescale};
}

Result<void> Mp4Writer::write_passthrough_audio_sample(std::span<const std::uint8_t> bytes,
                                                       std::uint32_t duration) {
    if (m_fd < 0) return fail("writer already finished");
    auto* track = m_audio ? std::get_if<PassthroughTrack>(&*m_audio) : nullptr;
    if (!track) return fail("no passthrough audio track configured");
    QY_TRY_CTX(append(bytes), "writing video payload");
    track->samples.push_back({m_payload_len, static_cast<std::uint32_t>(bytes.size()), duration, true});
    m_payload_len += bytes.size();
    return ok();
}

Result<void> Mp4Writer::add_pcm_audio(std::uint32_t sample_rate, std::uint16_t channels,
                                      PcmSource source) {
    const PcmSource src = std::move(source);
    PcmTrack track{{}, sample_rate, channels == 0 ? std::uint16_t{1} : channels};
    const std::size_t frame = 2u * track.channels;
    Bytes buffer(std::max<std::size_t>(sample_rate / 2, 1) * frame);
    for (;;) {
        std::size_t filled = 0;
        while (filled < buffer.size()) {
            const std::size_t n =
                QY_TRY_CTX(src(std::span(buffer).subspan(filled)), "reading PCM audio");
            if (n == 0) break;
            filled += std::min(n, buffer.size() - filled);
        }
        if (filled < frame) break;
        const std::size_t frames = filled / frame;
        if (m_fd < 0) return fail("writer already finished");
        QY_TRY_CTX(append(std::span(buffer).first(frames * frame)), "writing video payload");
        track.chunks.push_back({m_payload_len, static_cast<std::uint32_t>(frames)});
        m_payload_len += frames * frame;
        if (filled < buffer.size()) break;
    }
    if (!track.chunks.empty()) m_audio = std::move(track);
    return ok();
}

void Mp4Writer::clear_audio() { m_audio.reset(); }

MovieParts Mp4Writer::parts() const {
    return MovieParts{m_samples, m_sps, m_pps, m_audio ? &*m_audio : nullptr, m_creation_time,
                      m_width, m_height, m_timescale};
}

Result<void> Mp4Writer::write_file(const fs::path& output, Flavour flavour) {
    if (m_samples.empty()) return fail("no video frames were encoded");
    if (m_sps.empty() || m_pps.empty()) return fail("missing H.264 parameter sets");
    if (m_fd < 0) return fail("writer already finished");
    QY_TRY_CTX(flush(), "flushing video payload");

    const bool co64 = m_payload_len >= m_limits.co64_from;
    const bool wide_mdat = m_payload_len + 8 > m_limits.mdat32_max;
    Bytes head = build_ftyp(flavour);
    const std::size_t ftyp_size = head.size();
    head.reserve(ftyp_size + 16 * m_samples.size() + 4096);
    build_moov(head, parts(), flavour, 0, co64);
    const std::size_t moov_size = head.size() - ftyp_size;
    head.resize(ftyp_size);
    build_moov(head, parts(), flavour, ftyp_size + moov_size + (wide_mdat ? 16 : 8), co64);
    QY_ASSERT(head.size() - ftyp_size == moov_size);
    put_mdat_header(head, m_payload_len, wide_mdat ? MdatHeader::Wide : MdatHeader::Short);

    auto produce = [&](const fs::path& temp) -> Result<void> {
        const int fd = ::open(temp.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return Failure{io_error(errno)};
        // As the payload's: a temporary nobody holds is a killed save's.
        (void)::flock(fd, LOCK_EX | LOCK_NB);
        auto written = [&]() -> Result<void> {
            QY_TRY(write_all(fd, head.data(), head.size()));
            const std::uint64_t copied =
                QY_TRY(copy_range(m_fd, k_reserved_bytes, fd, head.size(), m_payload_len));
            if (copied < m_payload_len)
                return fail("payload truncated ({} of {} bytes)", copied, m_payload_len);
            return ok();
        }();
        const bool closed = ::close(fd) == 0;
        if (written && !closed) return Failure{io_error(errno)};
        return written;
    };
    const std::string shown = output.string();
    auto replaced = core::file::replace_with(output, "qywrite", [&](const fs::path& temp) -> Result<void> {
        if (auto done = produce(temp); !done)
            return Failure{std::move(done).error().context(fmt::format("writing {}", shown))};
        return ok();
    });
    // Every failure names the output (creating the temporary names only it).
    if (!replaced && replaced.error().to_string().find(shown) == std::string::npos)
        return Failure{std::move(replaced).error().context(fmt::format("writing {}", shown))};
    return replaced;
}

Result<void> Mp4Writer::finish_in_place(const fs::path& output, Flavour flavour) && {
    Mp4Writer self = std::move(*this);
    return self.finish(output, flavour);
}

void Mp4Writer::drop_samples_from(std::size_t first) {
    if (first >= m_samples.size()) return;
    m_samples.resize(first);
    const std::uint64_t end =
        m_samples.empty() ? 0 : m_samples.back().offset + m_samples.back().size;
    // Audio that lay behind the cut goes with it (a recording's audio is
    // never in the payload when it is completed in place).
    if (m_audio) {
        const bool beyond = std::visit(
            [&](const auto& track) {
                if constexpr (std::is_same_v<std::decay_t<decltype(track)>, PcmTrack>) {
                    const std::uint64_t frame = 2u * std::max<std::uint16_t>(track.channels, 1);
                    return std::any_of(track.chunks.begin(), track.chunks.end(), [&](const PcmChunk& c) {
                        return c.offset + c.frames * frame > end;
                    });
                } else {
                    return std::any_of(track.samples.begin(), track.samples.end(),
                                       [&](const SampleRec& r) { return r.offset + r.size > end; });
                }
            },
            *m_audio);
        if (beyond) m_audio.reset();
    }
    m_payload_len = end;
}

// Frees at least `moov_bytes` and some pages more at the payload's end by
// leaving out its last samples.
Result<void> Mp4Writer::make_room_for(std::uint64_t moov_bytes) {
    const std::uint64_t need = moov_bytes + 16 * 4096;
    const std::uint64_t keep_below = m_payload_len > need ? m_payload_len - need : 0;
    std::size_t kept = m_samples.size();
    while (kept > 0 && m_samples[kept - 1].offset + m_samples[kept - 1].size > keep_below) --kept;
    drop_samples_from(kept);
    if (::ftruncate(m_fd, static_cast<off_t>(k_reserved_bytes + m_payload_len)) != 0)
        return Failure{io_error(errno)};
    m_written = k_reserved_bytes + m_payload_len;
    return ok();
}

Result<void> Mp4Writer::finish(const fs::path& output, Flavour flavour) {
    if (m_samples.empty()) return fail("no video frames were encoded");
    if (m_sps.empty() || m_pps.empty()) return fail("missing H.264 parameter sets");
    if (m_fd < 0) return fail("writer already finished");
    // A payload that cannot become a movie is no recording: it goes (when
    // the writer is dropped) and the error says so.
    auto lost = [&](Error e) -> Result<void> {
        log::warn(k_mp4_target, "the recording was lost: {}", e.to_string());
        return Failure{std::move(e).context("the recording was lost")};
    };
    const std::size_t had = m_samples.size();
    t_write_errno = 0;
    if (auto flushed = flush(); !flushed) {
        if (!no_room(t_write_errno))
            return lost(error("flushing video payload: {}", flushed.error().to_string()));
        // What is still buffered never reached the disk: the movie ends with
        // the last sample that did.
        m_buffer.clear();
        const std::uint64_t on_disk = m_written - k_reserved_bytes;
        std::size_t kept = m_samples.size();
        while (kept > 0 && m_samples[kept - 1].offset + m_samples[kept - 1].size > on_disk) --kept;
        drop_samples_from(kept);
        if (::ftruncate(m_fd, static_cast<off_t>(k_reserved_bytes + m_payload_len)) != 0)
            return lost(io_error(errno).context(fmt::format("finalizing {}", output.string())));
        m_written = k_reserved_bytes + m_payload_len;
    }

    for (;;) {
        if (m_samples.empty())
            return lost(error("{}", std::strerror(t_write_errno ? t_write_errno : ENOSPC))
                            .context("no video sample reached the disk"));
        Bytes head = build_ftyp(flavour);
        if (head.size() <= 24) {
            const std::size_t pad = 32 - head.size();
            put_be(head, pad, 4);
            head.insert(head.end(), {'f', 'r', 'e', 'e'});
            head.resize(32, 0);
        }
        put_mdat_header(head, m_payload_len, MdatHeader::Wide);
        Bytes moov;
        moov.reserve(16 * m_samples.size() + 4096);
        build_moov(moov, parts(), flavour, k_reserved_bytes,
                   k_reserved_bytes + m_payload_len >= m_limits.co64_from);

        t_write_errno = 0;
        auto finalize = [&]() -> Result<void> {
            QY_TRY(pwrite_all(m_fd, head.data(), head.size(), 0));
            QY_TRY(pwrite_all(m_fd, moov.data(), moov.size(), k_reserved_bytes + m_payload_len));
            if (::fsync(m_fd) != 0) return Failure{write_error(errno)};
            return ok();
        };
        auto done = finalize();
        if (done) break;
        if (!no_room(t_write_errno))
            return lost(std::move(done).error().context(fmt::format("finalizing {}", output.string())));
        // The index needs room the disk no longer has: the last samples
        // give up theirs.
        if (auto freed = make_room_for(moov.size()); !freed)
            return lost(std::move(freed).error().context(fmt::format("finalizing {}", output.string())));
    }
    if (m_samples.size() < had)
        log::warn(k_mp4_target, "the disk is full: the movie ends after {} of its {} samples",
                  m_samples.size(), had);
    const int fd = std::exchange(m_fd, -1);
    if (::close(fd) != 0)
        return lost(io_error(errno).context(fmt::format("finalizing {}", output.string())));
    // rename replaces an existing output in one step: nothing is removed
    // first. The payload is named through its own folder, wherever that
    // folder's path leads now.
    if (::renameat(m_dir_fd, m_payload_name.c_str(), AT_FDCWD, output.c_str()) != 0) {
        // The payload is a finished movie, only hidden: kept, and named.
        Error e = io_error(errno).context(fmt::format("renaming to {}", output.string()));
        m_keep_payload = true;
        log::warn(k_mp4_target, "the recording is kept at {}: {}", m_payload_path.string(), e.to_string());
        return Failure{std::move(e).context(fmt::format("the recording is kept at {}", m_payload_path.string()))};
    }
    sync_folder(output);
    m_payload_name.clear();
    return ok();
}

}  // namespace qy::capture::video::mp4

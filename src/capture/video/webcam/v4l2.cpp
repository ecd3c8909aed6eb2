// Cameras over Video4Linux2 ioctls: /dev/video* nodes that can capture and
// stream, read through memory-mapped buffers.

#include "capture/video/webcam/feed.hpp"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>

namespace qy::capture::video::webcam {
namespace {

namespace fs = std::filesystem;

// Repeats the call while a signal interrupts it, so a negative result means a real failure, with
// errno telling which.
int xioctl(int fd, unsigned long request, void* arg) {
    int r;
    do r = ::ioctl(fd, request, arg);
    while (r < 0 && errno == EINTR);
    return r;
}

// Reads errno itself, so it must be called before anything else can overwrite it.
Error os_error(std::string_view what) { return error("{}: {}", what, std::strerror(errno)); }

// Owns one descriptor. A move leaves -1 behind, so exactly one holder closes it; this lets
// V4l2Backend::open close the device on its early returns and still hand it over to the camera on
// success.
class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    Fd(Fd&& o) noexcept : m_fd(std::exchange(o.m_fd, -1)) {}
    Fd& operator=(Fd&&) = delete;
    ~Fd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    int get() const { return m_fd; }

private:
    int m_fd;
};

// The /dev/videoN nodes in number order.
std::vector<fs::path> video_nodes() {
    std::vector<std::pair<unsigned, fs::path>> found;
    // With an error code, a /dev that cannot be opened gives an empty listing here instead of an
    // exception.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/dev", ec)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with("video")) continue;
        unsigned n = 0;
        const char* digits = name.data() + 5;
        const auto [end, err] = std::from_chars(digits, name.data() + name.size(), n);
        // Parsing has to reach the end of the name: `video10` is taken, while `video` and
        // `video1x` are not.
        if (err == std::errc{} && end == name.data() + name.size() && end != digits)
            found.emplace_back(n, entry.path());
    }
    // Pairs sort by the parsed number first, so video2 comes before video10, which plain text
    // order would reverse.
    std::sort(found.begin(), found.end());
    std::vector<fs::path> out;
    for (auto& [n, path] : found) out.push_back(std::move(path));
    return out;
}

// The camera name when `fd` can capture and stream, else nothing (metadata
// nodes and output-only devices share the naming).
std::optional<std::string> capture_name(int fd) {
    v4l2_capability cap{};
    if (xioctl(fd, VIDIOC_QUERYCAP, &cap) < 0) return std::nullopt;
    // `capabilities` describes the whole physical device, `device_caps` just this node. Where the
    // driver supplies the latter it must be used, or the metadata node of a webcam would pass as a
    // camera.
    const std::uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING)) return std::nullopt;
    const char* card = reinterpret_cast<const char*>(cap.card);
    // The name sits in a fixed-size array, so the length search is bounded by that array.
    return std::string(card, strnlen(card, sizeof cap.card));
}

struct Node {
    fs::path path;
    std::string name;
};

// A camera index is a position in this list, not the N of videoN: if video0 and video2 capture and
// video1 carries metadata, index 1 is video2. Nodes that cannot be opened take no position. The
// nodes are scanned anew on each call, so an index holds only while the set of devices stays the
// same.
std::vector<Node> cameras() {
    std::vector<Node> out;
    for (fs::path& path : video_nodes()) {
        Fd fd(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
        if (fd.get() < 0) continue;
        if (auto name = capture_name(fd.get())) out.push_back({std::move(path), std::move(*name)});
    }
    return out;
}

// Every (format, size, rate) the camera offers among the decodable formats;
// stepwise ranges contribute their largest size and fastest rate.
std::vector<CameraMode> modes(int fd) {
    std::vector<CameraMode> out;
    v4l2_fmtdesc desc{};
    desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // The driver lists entries by index and fails the call past the last one; that failure is the
    // normal end of this loop and of the two nested in it.
    for (desc.index = 0; xioctl(fd, VIDIOC_ENUM_FMT, &desc) == 0; ++desc.index) {
        if (!pixel_format(desc.pixelformat)) continue;
        v4l2_frmsizeenum size{};
        size.pixel_format = desc.pixelformat;
        for (size.index = 0; xioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) == 0; ++size.index) {
            const bool discrete = size.type == V4L2_FRMSIZE_TYPE_DISCRETE;
            const std::uint32_t w = discrete ? size.discrete.width : size.stepwise.max_width;
            const std::uint32_t h = discrete ? size.discrete.height : size.stepwise.max_height;
            v4l2_frmivalenum ival{};
            ival.pixel_format = desc.pixelformat;
            ival.width = w;
            ival.height = h;
            for (ival.index = 0; xioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &ival) == 0; ++ival.index) {
                // V4L2 states intervals in seconds per frame, so the smallest interval of a range
                // is its fastest rate.
                const v4l2_fract f =
                    ival.type == V4L2_FRMIVAL_TYPE_DISCRETE ? ival.discrete : ival.stepwise.min;
                // The interval is turned over into a rate: 1/30 s becomes fps_num 30 and fps_den
                // 1. A zero in either part would give a meaningless rate and is skipped.
                if (f.numerator > 0 && f.denominator > 0)
                    out.push_back({desc.pixelformat, w, h, f.denominator, f.numerator});
                // A range is described in full by its first entry, so there is nothing more to ask
                // for; the size loop ends the same way.
                if (ival.type != V4L2_FRMIVAL_TYPE_DISCRETE) break;
            }
            if (!discrete) break;
        }
    }
    return out;
}

// Streams from one opened node through buffers shared with the driver. start() maps and queues
// them, and read() lends out one at a time, returning it at the start of the next call. The
// destructor unmaps them before the descriptor member closes.
class V4l2Camera final : public Camera {
public:
    V4l2Camera(Fd fd, v4l2_pix_format format) : m_fd(std::move(fd)), m_format(format) {}
    ~V4l2Camera() override {
        for (const Buffer& b : m_buffers) ::munmap(b.data, b.length);
    }

    Result<void> start() override {
        v4l2_requestbuffers req{};
        // Four is only a request: the driver writes back the number it granted, and the loop below
        // follows that number.
        req.count = 4;
        req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        req.memory = V4L2_MEMORY_MMAP;
        if (xioctl(m_fd.get(), VIDIOC_REQBUFS, &req) < 0) return Failure{os_error("requesting buffers")};
        if (req.count == 0) return fail("the camera gave no buffers");
        for (std::uint32_t i = 0; i < req.count; ++i) {
            v4l2_buffer buf = empty_buffer();
            buf.index = i;
            if (xioctl(m_fd.get(), VIDIOC_QUERYBUF, &buf) < 0) return Failure{os_error("querying a buffer")};
            void* data = ::mmap(nullptr, buf.length, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd.get(),
                                buf.m.offset);
            if (data == MAP_FAILED) return Failure{os_error("mapping a buffer")};
            // Recorded as soon as it is mapped, so the destructor unmaps it even when a later step
            // of start() fails.
            m_buffers.push_back({static_cast<std::uint8_t*>(data), buf.length});
            // The driver fills only queued buffers, so all of them are handed over before the
            // stream starts.
            if (xioctl(m_fd.get(), VIDIOC_QBUF, &buf) < 0) return Failure{os_error("queueing a buffer")};
        }
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (xioctl(m_fd.get(), VIDIOC_STREAMON, &type) < 0) return Failure{os_error("starting the stream")};
        return ok();
    }

    Result<std::optional<Frame>> read() override {
        // Without this each frame would use up one buffer, and the stream would stall once all of
        // them had been taken.
        QY_TRY(requeue());
        pollfd p{m_fd.get(), POLLIN, 0};
        const int ready = ::poll(&p, 1, 100);
        if (ready < 0 && errno != EINTR) return Failure{os_error("waiting for a frame")};
        // A timeout and an interrupted poll both count as no frame; polling again after a signal
        // would stretch the wait past 100 ms.
        if (ready <= 0) return std::optional<Frame>{};
        v4l2_buffer buf = empty_buffer();
        if (xioctl(m_fd.get(), VIDIOC_DQBUF, &buf) < 0) {
            // The descriptor is non-blocking, so a wake-up without a finished buffer ends here
            // instead of hanging in the call.
            if (errno == EAGAIN) return std::optional<Frame>{};
            return Failure{os_error("taking a frame")};
        }
        if (buf.index >= m_buffers.size()) return fail("the camera returned buffer {}", buf.index);
        // Noted before the error flag is looked at, so a buffer with damaged data also goes back
        // to the driver on the next read.
        m_held = buf.index;
        const Buffer& b = m_buffers[buf.index];
        if (buf.flags & V4L2_BUF_FLAG_ERROR) return std::optional<Frame>{};
        // The format lookup cannot come back empty, because open() refuses formats that
        // pixel_format does not know. The byte count is capped at the mapped length, which keeps
        // the span inside the mapping.
        return std::optional<Frame>{Frame{*pixel_format(m_format.pixelformat), m_format.width,
                                          m_format.height, m_format.bytesperline,
                                          {b.data, std::min<std::size_t>(buf.bytesused, b.length)}}};
    }

    Result<void> stop() override {
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (xioctl(m_fd.get(), VIDIOC_STREAMOFF, &type) < 0) return Failure{os_error("stopping the stream")};
        return ok();
    }

private:
    struct Buffer {
        std::uint8_t* data;
        std::size_t length;
    };

    // The buffer ioctls expect the same type and memory kind as the buffer request in start(),
    // with the other fields zeroed.
    static v4l2_buffer empty_buffer() {
        v4l2_buffer buf{};
        buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buf.memory = V4L2_MEMORY_MMAP;
        return buf;
    }

    // Hands the previous frame's buffer back to the driver.
    Result<void> requeue() {
        if (!m_held) return ok();
        v4l2_buffer buf = empty_buffer();
        buf.index = *m_held;
        // Cleared before the call, so a failed return is reported once and not repeated with the
        // same index on the next read.
        m_held.reset();
        if (xioctl(m_fd.get(), VIDIOC_QBUF, &buf) < 0) return Failure{os_error("queueing a buffer")};
        return ok();
    }

    Fd m_fd;
    v4l2_pix_format m_format;
    std::vector<Buffer> m_buffers;
    // Index of the buffer whose bytes the caller may still be reading; empty until a first frame
    // has been taken.
    std::optional<std::uint32_t> m_held;
};

class V4l2Backend final : public CameraBackend {
public:
    Result<std::vector<std::string>> list() override {
        std::vector<std::string> names;
        for (Node& n : cameras()) names.push_back(std::move(n.name));
        return names;
    }

    Result<std::unique_ptr<Camera>> open(std::uint32_t index) override {
        std::vector<Node> nodes = cameras();
        if (index >= nodes.size()) return fail("there is no camera {}", index);
        // The scan has closed its own descriptors, so the chosen node is opened again by its path.
        Fd fd(::open(nodes[index].path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
        if (fd.get() < 0) return Failure{os_error(nodes[index].path.string())};
        const std::vector<CameraMode> offered = modes(fd.get());
        const auto mode = choose_mode(offered);
        if (!mode) return fail("the camera offers no format we can read");
        v4l2_format format{};
        format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        format.fmt.pix.pixelformat = mode->fourcc;
        format.fmt.pix.width = mode->width;
        format.fmt.pix.height = mode->height;
        format.fmt.pix.field = V4L2_FIELD_NONE;
        if (xioctl(fd.get(), VIDIOC_S_FMT, &format) < 0) return Failure{os_error("setting the format")};
        // The driver may adjust the request; what it answered is what streams.
        if (!pixel_format(format.fmt.pix.pixelformat))
            return fail("the camera switched to a format we cannot read");
        v4l2_streamparm parm{};
        parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        // The field wants seconds per frame, so the rate is turned over again: 30/1 frames a
        // second is passed as 1/30.
        parm.parm.capture.timeperframe = {mode->fps_den, mode->fps_num};
        (void)xioctl(fd.get(), VIDIOC_S_PARM, &parm);  // some drivers have a fixed rate
        return std::unique_ptr<Camera>(std::make_unique<V4l2Camera>(std::move(fd), format.fmt.pix));
    }
};

}  // namespace

// Built on the first call. The object has no data members, since list() and open() scan the nodes
// each time.
CameraBackend& v4l2_backend() {
    static V4l2Backend backend;
    return backend;
}

}  // namespace qy::capture::video::webcam

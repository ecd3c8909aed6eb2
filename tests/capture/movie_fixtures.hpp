#pragma once
// Movies for the parser and reader tests: a box tree to build small movie
// headers by hand (and break them one box at a time), movies that ffmpeg
// makes once per test run with fixed flags, and files opened as the reader
// opens them.

#include "capture/video/mp4/layout.hpp"
#include "support/run_tool.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qy::capture::test {

using video::mp4::Bytes;

// [SECTION] Bytes

inline void put16(Bytes& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
}
inline void put32(Bytes& b, std::uint64_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}
inline void put64(Bytes& b, std::uint64_t v) {
    put32(b, v >> 32);
    put32(b, v & 0xFFFFFFFF);
}
inline void put_text(Bytes& b, std::string_view t) { b.insert(b.end(), t.begin(), t.end()); }

// [SECTION] A box tree

struct Node {
    std::string type;
    Bytes body;  // fields before the children
    std::vector<Node> kids;

    // The descendant at a path of types (the first match at each step), or null.
    Node* find(std::initializer_list<std::string_view> path) {
        Node* at = this;
        for (std::string_view want : path) {
            Node* next = nullptr;
            for (Node& k : at->kids)
                if (k.type == want) {
                    next = &k;
                    break;
                }
            if (!next) return nullptr;
            at = next;
        }
        return at;
    }
    // Removes the first child of that type.
    void remove(std::string_view type) {
        for (auto it = kids.begin(); it != kids.end(); ++it)
            if (it->type == type) {
                kids.erase(it);
                return;
            }
    }
    Bytes bytes() const {
        Bytes out;
        put32(out, 0);
        put_text(out, type);
        out.insert(out.end(), body.begin(), body.end());
        for (const Node& k : kids) {
            const Bytes kb = k.bytes();
            out.insert(out.end(), kb.begin(), kb.end());
        }
        const auto size = static_cast<std::uint32_t>(out.size());
        for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
        return out;
    }
};

inline Node box(std::string type, Bytes body = {}, std::vector<Node> kids = {}) {
    return Node{std::move(type), std::move(body), std::move(kids)};
}
// A full box: version and flags, then the fields.
inline Node full(std::string type, std::uint32_t version_flags, const Bytes& fields = {}) {
    Bytes body;
    put32(body, version_flags);
    body.insert(body.end(), fields.begin(), fields.end());
    return box(std::move(type), std::move(body));
}
// A table box: version and flags, the entry count, then 32-bit values.
inline Node table32(std::string type, std::uint32_t count, const std::vector<std::uint32_t>& values,
                    std::uint32_t version_flags = 0) {
    Bytes fields;
    put32(fields, count);
    for (std::uint32_t v : values) put32(fields, v);
    return full(std::move(type), version_flags, fields);
}

inline Node mdhd_box(std::uint32_t timescale, std::uint32_t duration) {
    Bytes f;
    put32(f, 0);
    put32(f, 0);
    put32(f, timescale);
    put32(f, duration);
    put16(f, 0x55C4);
    put16(f, 0);
    return full("mdhd", 0, f);
}

inline Node hdlr_box(std::string_view handler) {
    Bytes f;
    put32(f, 0);
    put_text(f, handler);
    f.insert(f.end(), 12, 0);
    f.push_back(0);
    return full("hdlr", 0, f);
}

inline Node avcc_box(const Bytes& sps, const Bytes& pps, std::uint8_t length_size = 4) {
    Bytes b = {1, sps.size() > 1 ? sps[1] : std::uint8_t{66}, 0, 31,
               static_cast<std::uint8_t>(0xFC | (length_size - 1)), 0xE1};
    put16(b, static_cast<std::uint32_t>(sps.size()));
    b.insert(b.end(), sps.begin(), sps.end());
    b.push_back(1);
    put16(b, static_cast<std::uint32_t>(pps.size()));
    b.insert(b.end(), pps.begin(), pps.end());
    return box("avcC", b);
}

// An "avc1" (or other visual) entry of 86 bytes before its children.
inline Node visual_entry(std::string type, std::uint32_t w, std::uint32_t h, std::vector<Node> kids) {
    Bytes b(6, 0);
    put16(b, 1);
    b.insert(b.end(), 16, 0);
    put16(b, w);
    put16(b, h);
    put32(b, 0x00480000);
    put32(b, 0x00480000);
    put32(b, 0);
    put16(b, 1);
    b.insert(b.end(), 32, 0);
    put16(b, 0x18);
    put16(b, 0xFFFF);
    return box(std::move(type), b, std::move(kids));
}

// A 36-byte QuickTime sound description.
inline Node sound_entry(std::string type, std::uint16_t channels, std::uint16_t bits, std::uint32_t rate) {
    Bytes b(6, 0);
    put16(b, 1);
    put16(b, 0);
    put16(b, 0);
    put32(b, 0);
    put16(b, channels);
    put16(b, bits);
    put16(b, 0);
    put16(b, 0);
    put32(b, std::min<std::uint32_t>(rate, 65535) << 16);
    return box(std::move(type), b);
}

inline Node stsd_box(Node entry) {
    Node stsd = table32("stsd", 1, {});
    stsd.kids.push_back(std::move(entry));
    return stsd;
}

inline Node stsz_box(std::uint32_t constant, std::uint32_t count, const std::vector<std::uint32_t>& sizes = {}) {
    Bytes f;
    put32(f, constant);
    put32(f, count);
    for (std::uint32_t s : sizes) put32(f, s);
    return full("stsz", 0, f);
}

inline Node trak_box(std::string_view handler, Node mdhd, Node stsd, std::vector<Node> tables) {
    Node stbl = box("stbl", {}, {std::move(stsd)});
    for (Node& t : tables) stbl.kids.push_back(std::move(t));
    return box("trak", {}, {box("mdia", {}, {std::move(mdhd), hdlr_box(handler), box("minf", {}, {std::move(stbl)})})});
}

// A file of an mdat of `payload` bytes (payload starts at 8) followed by
// the moov box of `traks`.
inline Bytes movie_file(const std::vector<Node>& traks, std::size_t payload) {
    Bytes out;
    put32(out, 8 + payload);
    put_text(out, "mdat");
    for (std::size_t i = 0; i < payload; ++i) out.push_back(static_cast<std::uint8_t>(i * 7));
    Node moov = box("moov", {}, traks);
    const Bytes m = moov.bytes();
    out.insert(out.end(), m.begin(), m.end());
    return out;
}

// [SECTION] Files

// A file opened read-only, closed when it goes.
class OpenFile {
public:
    explicit OpenFile(const std::filesystem::path& path) : m_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile() {
        if (m_fd >= 0) ::close(m_fd);
    }
    int fd() const { return m_fd; }

private:
    int m_fd = -1;
};

// A folder for the whole test run, removed at exit.
inline const std::filesystem::path& fixture_dir() {
    static const std::filesystem::path* dir = [] {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qy-movies-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) std::abort();
        auto* path = new std::filesystem::path(tmpl);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(fixture_dir(), ec);
        });
        return path;
    }();
    return *dir;
}

inline std::filesystem::path write_bytes(const std::string& name, const Bytes& bytes) {
    const std::filesystem::path path = fixture_dir() / name;
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

// A movie ffmpeg makes from `args` (inputs and options before the output),
// once per run; empty when ffmpeg is missing or fails.
inline std::filesystem::path ffmpeg_movie(const std::string& name, const std::vector<std::string>& args) {
    static std::map<std::string, std::filesystem::path> made;
    if (auto it = made.find(name); it != made.end()) return it->second;
    const std::filesystem::path out = fixture_dir() / name;
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), {"-fflags", "+bitexact", "-flags:v", "+bitexact", "-map_metadata", "-1",
                             out.string()});
    const qy::test::ToolRun run = qy::test::run_tool(argv);
    std::filesystem::path result = run.status == 0 ? out : std::filesystem::path{};
    made[name] = result;
    return result;
}

// 2 s of 160 × 96 test pattern at 30 fps from libx264 with two B-frames
// between references and a key frame every 30 frames.
inline std::filesystem::path bframe_movie() {
    return ffmpeg_movie("bframes.mp4", {"-f", "lavfi", "-i", "testsrc=size=160x96:rate=30:duration=2",
                                        "-c:v", "libx264", "-preset", "veryfast", "-bf", "2", "-g", "30",
                                        "-keyint_min", "30", "-sc_threshold", "0", "-threads", "1",
                                        "-pix_fmt", "yuv420p"});
}

}  // namespace qy::capture::test

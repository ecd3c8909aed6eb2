// [SECTION] PNG
// [SECTION] Files
// [SECTION] Thumbnail
// [SECTION] Archive
#include "core/formats/project.hpp"

#include "core/model/document.hpp"
#include "core/model/document_json.hpp"
#include "core/formats/codecs.hpp"
#include "core/basics/file.hpp"
#include "core/json/json.hpp"
#include "core/basics/limits.hpp"
#include "core/basics/numeric.hpp"
#include "core/basics/parallel.hpp"
#include "core/render/render.hpp"
#include "core/formats/zip.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <unordered_map>

namespace qy::core::project {

// [SECTION] PNG
//
// The export codec, so a project's pictures and exported PNGs are written
// and read the same way.

Result<std::vector<std::uint8_t>> encode_png(const RgbaImage& image) {
    if (image.empty()) return fail("cannot encode an empty image as PNG");
    return export_::encode_png(image);
}

Result<RgbaImage> decode_png(std::span<const std::uint8_t> bytes) {
    return export_::decode_png(bytes);
}

Result<ImageRef> image_from_png(std::vector<std::uint8_t> bytes) {
    RgbaImage image = QY_TRY(decode_png(bytes));
    return ImageRef::with_png(std::move(image), std::move(bytes));
}

// [SECTION] Files

Result<void> write_replacing(const std::filesystem::path& target,
                             std::span<const std::uint8_t> bytes) {
    return file::replace(target, bytes, k_temp_extension);
}

// [SECTION] Thumbnail

RgbaImage thumbnail(const Document& doc, std::uint32_t max_side) {
    return render::thumbnail(doc, max_side);
}

}  // namespace qy::core::project

// [SECTION] Archive

namespace qy::core::project {
namespace {

struct Header {
    std::string format;
    std::uint32_t version = 0;
    std::string app_version;
};

}  // namespace
}  // namespace qy::core::project

template <>
struct qy::json::Describe<qy::core::project::Header> {
    using T = qy::core::project::Header;
    static constexpr auto desc =
        record<T>("Header", req("format", &T::format), req("version", &T::version),
                  req("app_version", &T::app_version));
};

namespace qy::core::project {

namespace {

constexpr std::uint32_t k_max_side = 256;
constexpr std::uint32_t k_format_version = 1;

std::span<const std::uint8_t> as_bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
std::string_view as_text(const std::vector<std::uint8_t>& b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}

std::string asset_entry(std::string_view id) { return "assets/" + std::string(id) + ".png"; }

// Reads entries within the project's budgets: every error names the entry.
class EntryReader {
public:
    explicit EntryReader(const zip::Reader& archive) : m_archive(archive) {}

    // An absent entry gets "missing {name}"; one whose declared size would
    // pass the budget is refused before it is inflated.
    Result<std::vector<std::uint8_t>> read(std::string_view name, std::uint64_t max_bytes) {
        auto size = declared(name);
        if (!size) return Failure{std::move(size).error()};
        if (*size > max_bytes)
            return fail("{} is too large: {} bytes (at most {})", name, *size, max_bytes);
        if (*size > limits::k_max_project_inflated_bytes - m_inflated)
            return fail("{} is too large: the project's entries would inflate beyond {} bytes",
                        name, limits::k_max_project_inflated_bytes);
        m_inflated += *size;
        auto data = m_archive.read(name);
        if (!data) {
            Error e = std::move(data).error();
            if (e.to_string().find(name) == std::string::npos) e.context(std::string(name));
            return Failure{std::move(e)};
        }
        return data;
    }

    // The PNG entries, inflated only once the first bytes of each show a
    // PNG whose pixels fit the budgets (each alone and all together) and
    // whose declared size those pixels can explain; then decoded.
    Result<std::vector<RgbaImage>> images(const std::vector<std::string>& names) {
        std::uint64_t pixels = 0;
        for (const std::string& name : names) {
            const PngSize h = QY_TRY(png_header(name));
            pixels += h.width * h.height;
        }
        if (pixels > limits::k_project_pixel_budget)
            return fail("the project's {} images hold {} pixels together, more than {}",
                        names.size(), pixels, limits::k_project_pixel_budget);
        std::vector<RgbaImage> out;
        for (const std::string& name : names) {
            const auto png = QY_TRY(read(name, limits::k_max_project_inflated_bytes));
            out.push_back(QY_TRY_CTX(decode_png(png), "{}", name));
        }
        return out;
    }

private:
    Result<std::uint64_t> declared(std::string_view name) const {
        auto size = m_archive.declared_size(name);
        if (!size) {
            Error e = std::move(size).error();
            if (e.message() == zip::k_not_found)
                return Failure{std::move(e).context(fmt::format("missing {}", name))};
            return Failure{std::move(e).context(std::string(name))};
        }
        return size;
    }

    struct PngSize {
        std::uint64_t width = 0, height = 0;
    };

    // The largest PNG file a picture of w × h can honestly be: every row
    // of 16-bit RGBA with its filter byte stored uncompressed, twice over
    // for chunk and interlace overheads, plus room for metadata chunks.
    static std::uint64_t most_png_bytes(std::uint64_t w, std::uint64_t h) {
        return 2 * h * (1 + 8 * w) + (std::uint64_t{16} << 20);
    }

    Result<PngSize> png_header(const std::string& name) {
        static constexpr std::uint8_t k_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        const std::uint64_t size = QY_TRY(declared(name));
        const auto head = QY_TRY_CTX(m_archive.read_prefix(name, 24), "{}", name);
        if (head.size() < 24 || std::memcmp(head.data(), k_signature, 8) != 0 ||
            std::memcmp(head.data() + 12, "IHDR", 4) != 0)
            return fail("{}: not a PNG image", name);
        const PngSize h{be32(head.data() + 16), be32(head.data() + 20)};
        if (!limits::fits_pixel_budget(h.width, h.height))
            return fail("{}: a {} × {} image is beyond the limit of {} pixels", name, h.width,
                        h.height, limits::k_pixel_budget);
        if (size > most_png_bytes(h.width, h.height))
            return fail("{}: {} bytes are more than a {} × {} image can hold", name, size, h.width,
                        h.height);
        return h;
    }

private:
    static std::uint32_t be32(const std::uint8_t* p) {
        return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
               p[3];
    }
    const zip::Reader& m_archive;
    std::uint64_t m_inflated = 0;
};

}  // namespace

bool is_safe_asset_id(std::string_view id) {
    if (id.empty() || id.size() > 64) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               c == '_' || c == '-';
    });
}

namespace {

// The bytes a picture was read from are its entry as they are: they decode
// to exactly its pixels, so encoding them again would only cost time.
Result<std::vector<std::uint8_t>> png_of(const ImageRef& ref) {
    if (const auto kept = ref.png(); !kept.empty())
        return std::vector<std::uint8_t>(kept.begin(), kept.end());
    return encode_png(ref.image());
}

}  // namespace

Result<std::vector<std::uint8_t>> to_bytes(const Document& original) {
    // An id that could not be an entry name ("../x", "a/b", "") is written
    // under a fresh id; the caller's document keeps its own.
    const Document* doc = &original;
    std::optional<Document> renamed;
    const auto refs = original.image_refs();
    if (std::any_of(refs.begin(), refs.end(),
                    [](const ImageRef* r) { return !is_safe_asset_id(r->id()); })) {
        renamed.emplace(Document::from_state(original.state()));
        std::unordered_map<std::string, std::string> fresh;
        for (ImageRef* r : renamed->image_refs_mut()) {
            if (is_safe_asset_id(r->id())) continue;
            auto [it, added] = fresh.try_emplace(r->id());
            if (added) it->second = fresh_image_id();
            *r = ImageRef::with_id(it->second, r->image());
        }
        doc = &*renamed;
    }

    // The PNG encoder runs on one thread: the base image, the other assets
    // and the thumbnail (a whole render, itself on the pool) are encoded
    // at once, so saving costs little more than the base image alone.
    std::vector<const ImageRef*> assets;
    std::set<std::string, std::less<>> written;
    for (const ImageRef* r : doc->image_refs())
        if (written.insert(r->id()).second) assets.push_back(r);
    std::vector<Result<std::vector<std::uint8_t>>> pngs(assets.size() + 2, fail("not encoded"));
    tbb::parallel_for(
        std::size_t{0}, pngs.size(),
        [&](std::size_t i) {
            if (i == 0)
                pngs[i] = png_of(doc->base);
            else if (i == 1)
                pngs[i] = encode_png(thumbnail(*doc, k_max_side));
            else
                pngs[i] = png_of(*assets[i - 2]);
        },
        tbb::simple_partitioner());
    for (const auto& png : pngs)
        if (!png) return fail(png.error());

    zip::Writer archive;
    const Header header{"quillotype-project", k_format_version, "1.0.0"};
    QY_TRY(archive.add("header.json", as_bytes(json::to_json(header)), zip::Method::Deflate));
    QY_TRY(archive.add("document.json", as_bytes(document_to_json(*doc)), zip::Method::Deflate));
    QY_TRY(archive.add("base.png", *pngs[0], zip::Method::Stored));
    for (std::size_t i = 0; i < assets.size(); ++i)
        QY_TRY(archive.add(asset_entry(assets[i]->id()), *pngs[i + 2], zip::Method::Stored));
    QY_TRY(archive.add("thumbnail.png", *pngs[1], zip::Method::Stored));
    return archive.finish();
}

Result<Document> from_bytes(std::span<const std::uint8_t> bytes) {
    const zip::Reader archive = QY_TRY_CTX(zip::Reader::open(bytes), "not a Quillotype project");

    EntryReader entries(archive);

    const auto header_bytes = QY_TRY(entries.read("header.json", limits::k_max_project_json_bytes));
    const Header header = QY_TRY_CTX(json::from_json<Header>(as_text(header_bytes)), "header.json");
    if (header.version >= 2)
        return fail("project was created by a newer Quillotype ({}), format v{}",
                    header.app_version, header.version);

    const auto doc_bytes = QY_TRY(entries.read("document.json", limits::k_max_project_json_bytes));
    Document doc = QY_TRY_CTX(document_from_json(as_text(doc_bytes)), "document.json");

    // Each distinct id is decoded once; every reference to it shares the image.
    std::vector<std::string> ids;
    std::vector<std::string> names{"base.png"};
    std::set<std::string, std::less<>> seen;
    for (const ImageRef* r : doc.image_refs()) {
        if (!seen.insert(r->id()).second) continue;
        ids.push_back(r->id());
        // Ids are taken as stored: the name only looks an entry up in memory.
        names.push_back(asset_entry(r->id()));
    }
    std::vector<RgbaImage> images = QY_TRY(entries.images(names));
    doc.base = ImageRef::with_id(doc.base.id(), std::move(images[0]));
    std::unordered_map<std::string, ImageRef> loaded;
    for (std::size_t i = 0; i < ids.size(); ++i)
        loaded.emplace(ids[i], ImageRef::with_id(ids[i], std::move(images[i + 1])));
    for (ImageRef* r : doc.image_refs_mut()) {
        auto it = loaded.find(r->id());
        if (it != loaded.end()) *r = it->second;
    }
    doc.mark_loaded();
    return doc;
}

Result<void> save(const Document& doc, const std::filesystem::path& path) {
    const std::vector<std::uint8_t> bytes = QY_TRY(to_bytes(doc));
    return write_replacing(path, bytes);
}

Result<Document> load(const std::filesystem::path& path) {
    const std::vector<std::uint8_t> bytes =
        QY_TRY_CTX(file::read(path, limits::k_max_project_file_bytes), "reading {}", path.string());
    // Damaged content names the file too, not only the entry.
    return QY_TRY_CTX(from_bytes(bytes), "reading {}", path.string());
}

}  // namespace qy::core::project

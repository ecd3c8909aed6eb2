// [SECTION] PNG
// [SECTION] Files
// [SECTION] Thumbnail
// [SECTION] Archive
#include "core/project.hpp"

#include "core/document.hpp"
#include "core/document_json.hpp"
#include "core/export/codecs.hpp"
#include "core/file.hpp"
#include "core/json/json.hpp"
#include "core/limits.hpp"
#include "core/numeric.hpp"
#include "core/render/render.hpp"
#include "core/zip.hpp"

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
    // Refused here so that the caller gets this message whatever the codec does with a 0-sized
    // image.
    if (image.empty()) return fail("cannot encode an empty image as PNG");
    return export_::encode_png(image);
}

Result<RgbaImage> decode_png(std::span<const std::uint8_t> bytes) {
    return export_::decode_png(bytes);
}

// [SECTION] Files

Result<void> write_replacing(const std::filesystem::path& target,
                             std::span<const std::uint8_t> bytes) {
    return file::replace(target, bytes, k_temp_extension);
}

// [SECTION] Thumbnail

namespace {

// For one axis: the source pixels each destination pixel covers, with the
// fraction of each that falls inside.
struct Span {
    // The weight at index k belongs to source pixel first + k.
    std::uint32_t first = 0;
    std::vector<double> weights;
};

// Splits src pixels evenly over dst pixels, both of which must be at least 1. For src 5 and dst 2
// the step is 2.5: pixel 0 starts at 0 with weights 1, 1, 0.5, and pixel 1 starts at 2 with
// weights 0.5, 1, 1. The shared middle pixel is thus divided between the two.
std::vector<Span> spans(std::uint32_t src, std::uint32_t dst) {
    std::vector<Span> out(dst);
    const double step = static_cast<double>(src) / dst;
    for (std::uint32_t i = 0; i < dst; ++i) {
        const double lo = i * step, hi = (i + 1) * step;
        auto first = static_cast<std::uint32_t>(std::floor(lo));
        // Taking 1 from the ceiling leaves out a pixel that only touches the end: hi = 5 gives
        // last = 4. The min keeps the index inside the source should the product round slightly
        // above src.
        auto last = std::min<std::uint32_t>(src - 1, static_cast<std::uint32_t>(std::ceil(hi)) - 1);
        out[i].first = first;
        for (std::uint32_t s = first; s <= last; ++s) {
            const double w = std::min(hi, s + 1.0) - std::max(lo, double(s));
            out[i].weights.push_back(std::max(0.0, w));
        }
    }
    return out;
}

}  // namespace

// Each output pixel is the weighted mean of the source rectangle it covers, the weights being the
// product of the two axes' spans. A 1000x500 image with max_side 256 gets f = 0.256 and becomes
// 256x128.
RgbaImage reduce_to_fit(const RgbaImage& image, std::uint32_t max_side) {
    const std::uint32_t w = image.width(), h = image.height();
    // Must come before the scale is worked out, since an empty image could make the longer side 0.
    if (image.empty()) return image;
    const double longer = std::max(w, h);
    const double f = std::min(1.0, max_side / longer);
    if (f >= 1.0) return image;
    // A thin side can round to 0: 1000x1 at 256 gives a height of 0.256, which is raised to 1 so
    // that spans never divides by zero.
    const auto dw = std::max<std::uint32_t>(1, saturate_round<std::uint32_t>(w * f));
    const auto dh = std::max<std::uint32_t>(1, saturate_round<std::uint32_t>(h * f));
    RgbaImage out = QY_MUST(RgbaImage::create(dw, dh));
    const auto xs = spans(w, dw), ys = spans(h, dh);
    // One output row of running sums, four per pixel: three alpha-weighted colours, then alpha
    // itself. It is cleared for each row.
    std::vector<double> acc(std::size_t{dw} * 4);
    for (std::uint32_t dy = 0; dy < dh; ++dy) {
        std::fill(acc.begin(), acc.end(), 0.0);
        double area_y = 0;
        for (std::size_t j = 0; j < ys[dy].weights.size(); ++j) {
            const double wy = ys[dy].weights[j];
            area_y += wy;
            const std::uint8_t* row = image.row(ys[dy].first + static_cast<std::uint32_t>(j));
            for (std::uint32_t dx = 0; dx < dw; ++dx) {
                double* a = &acc[std::size_t{dx} * 4];
                for (std::size_t i = 0; i < xs[dx].weights.size(); ++i) {
                    const std::uint8_t* p = row + (std::size_t{xs[dx].first} + i) * 4;
                    const double wt = wy * xs[dx].weights[i];
                    // Colour counts in proportion to alpha, so hidden colour in transparent pixels
                    // does not bleed into edges. Opaque red beside fully transparent green, with
                    // weight 1 each, gives pure red with alpha 255 / 2, rounded to 128.
                    const double alpha = p[3] * wt;
                    a[0] += p[0] * alpha;
                    a[1] += p[1] * alpha;
                    a[2] += p[2] * alpha;
                    a[3] += alpha;
                }
            }
        }
        std::uint8_t* orow = out.row(dy);
        for (std::uint32_t dx = 0; dx < dw; ++dx) {
            double area_x = 0;
            for (double v : xs[dx].weights) area_x += v;
            const double* a = &acc[std::size_t{dx} * 4];
            const double area = area_x * area_y;
            std::uint8_t* o = orow + std::size_t{dx} * 4;
            // The skip also avoids dividing by a zero alpha sum and leaves the pixel as create
            // made it.
            if (a[3] <= 0 || area <= 0) continue;  // fully transparent
            // Colours are divided by the alpha sum, which undoes the weighting, while alpha is
            // divided by the covered area.
            for (int c = 0; c < 3; ++c)
                o[c] = static_cast<std::uint8_t>(std::clamp(std::round(a[c] / a[3]), 0.0, 255.0));
            o[3] = static_cast<std::uint8_t>(std::clamp(std::round(a[3] / area), 0.0, 255.0));
        }
    }
    return out;
}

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
// The reader refuses versions from 2 up, so raising this number means moving that check in
// from_bytes as well.
constexpr std::uint32_t k_format_version = 1;

// Only a view: the string must outlive its use. The JSON temporaries passed in to_bytes last until
// the add call has returned.
std::span<const std::uint8_t> as_bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
std::string_view as_text(const std::vector<std::uint8_t>& b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// Writer and reader both build the name here, so an image is found again under the id in
// document.json.
std::string asset_entry(std::string_view id) { return "assets/" + std::string(id) + ".png"; }

// Looks an entry up by name; an absent one gets "missing {name}".
Result<std::vector<std::uint8_t>> read_entry(const zip::Reader& archive, std::string_view name) {
    // Only the error whose text equals zip::k_not_found is reworded; other read failures pass
    // through unchanged.
    auto data = archive.read(name);
    if (!data && data.error().message() == zip::k_not_found)
        return Failure{std::move(data).error().context(fmt::format("missing {}", name))};
    return data;
}

}  // namespace

bool is_safe_asset_id(std::string_view id) {
    // all_of is true for an empty range, so the empty id needs its own test. The length limit
    // counts bytes.
    if (id.empty() || id.size() > 64) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               c == '_' || c == '-';
    });
}

// Builds the whole archive in memory, and the first step that fails ends it with that error. The
// JSON, the assets and the thumbnail all come from the same doc pointer, so renamed ids agree
// between document.json and the entry names.
Result<std::vector<std::uint8_t>> to_bytes(const Document& original) {
    // An id that could not be an entry name ("../x", "a/b", "") is written
    // under a fresh id; the caller's document keeps its own.
    const Document* doc = &original;
    // Stays empty unless some id needs replacing, so the usual save makes no second document. It
    // is declared at this level because doc may point into it until the end.
    std::optional<Document> renamed;
    const auto refs = original.image_refs();
    if (std::any_of(refs.begin(), refs.end(),
                    [](const ImageRef* r) { return !is_safe_asset_id(r->id()); })) {
        renamed.emplace(Document::from_parts(original.base, original.objects, original.effects,
                                             original.canvas_color, original.meta,
                                             original.next_id));
        // Maps old id to new id, so references that shared an image still share one after renaming
        // and it is written once. Two references with id "a/b" both get the fresh id made for the
        // first.
        std::unordered_map<std::string, std::string> fresh;
        for (ImageRef* r : renamed->image_refs_mut()) {
            if (is_safe_asset_id(r->id())) continue;
            auto [it, added] = fresh.try_emplace(r->id());
            if (added) it->second = fresh_image_id();
            *r = ImageRef::with_id(it->second, r->image());
        }
        doc = &*renamed;
    }

    zip::Writer archive;
    const Header header{"quillotype-project", k_format_version, "1.0.0"};
    QY_TRY(archive.add("header.json", as_bytes(json::to_json(header)), zip::Method::deflate));
    QY_TRY(archive.add("document.json", as_bytes(document_to_json(*doc)), zip::Method::deflate));
    // PNG data is already deflated, so the pictures are stored as they are; the JSON entries are
    // compressed.
    QY_TRY(archive.add("base.png", QY_TRY(encode_png(doc->base.image())), zip::Method::stored));
    std::set<std::string, std::less<>> written;
    for (const ImageRef* r : doc->image_refs()) {
        // insert reports false for an id already seen, which prevents two entries with the same
        // name.
        if (!written.insert(r->id()).second) continue;
        QY_TRY(
            archive.add(asset_entry(r->id()), QY_TRY(encode_png(r->image())), zip::Method::stored));
    }
    QY_TRY(archive.add("thumbnail.png", QY_TRY(encode_png(thumbnail(*doc, k_max_side))),
                       zip::Method::stored));
    return archive.finish();
}

// Reads in dependency order: header, document, then the pictures the document names. A missing
// entry or a picture that fails to decode fails the whole load, so no partly filled document is
// returned.
Result<Document> from_bytes(std::span<const std::uint8_t> bytes) {
    const zip::Reader archive = QY_TRY_CTX(zip::Reader::open(bytes), "not a Quillotype project");

    const auto header_bytes = QY_TRY(read_entry(archive, "header.json"));
    const Header header = QY_TRY(json::from_json<Header>(as_text(header_bytes)));
    // Checked before document.json is parsed, so a project in a newer format gets this message
    // rather than a parse error.
    if (header.version >= 2)
        return fail("project was created by a newer Quillotype ({}), format v{}",
                    header.app_version, header.version);

    const auto doc_bytes = QY_TRY(read_entry(archive, "document.json"));
    Document doc = QY_TRY(document_from_json(as_text(doc_bytes)));

    const auto base_png = QY_TRY(read_entry(archive, "base.png"));
    // The id comes from document.json and the pixels from base.png.
    doc.base = ImageRef::with_id(doc.base.id(), QY_TRY(decode_png(base_png)));

    // Each distinct id is decoded once; every reference to it shares the image.
    std::unordered_map<std::string, ImageRef> loaded;
    for (const ImageRef* r : doc.image_refs()) {
        if (loaded.count(r->id())) continue;
        // Ids are taken as stored: the name only looks an entry up in memory.
        const auto png = QY_TRY(read_entry(archive, asset_entry(r->id())));
        loaded.emplace(r->id(), ImageRef::with_id(r->id(), QY_TRY(decode_png(png))));
    }
    // Runs as a second pass once everything has decoded; assigning the same loaded ImageRef to
    // each reference restores the sharing.
    for (ImageRef* r : doc.image_refs_mut()) {
        auto it = loaded.find(r->id());
        if (it != loaded.end()) *r = it->second;
    }
    doc.mark_loaded();
    return doc;
}

// The bytes are complete before the disk is touched, so an encoding failure leaves an existing
// project file alone.
Result<void> save(const Document& doc, const std::filesystem::path& path) {
    const std::vector<std::uint8_t> bytes = QY_TRY(to_bytes(doc));
    return write_replacing(path, bytes);
}

// The size limit is handed to the read itself. Only read errors gain the path; errors from
// from_bytes come back without it.
Result<Document> load(const std::filesystem::path& path) {
    const std::vector<std::uint8_t> bytes =
        QY_TRY_CTX(file::read(path, limits::k_max_project_file_bytes), "reading {}", path.string());
    return from_bytes(bytes);
}

}  // namespace qy::core::project

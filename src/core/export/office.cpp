// The Word and PowerPoint guide packages.
//
// [SECTION] Namespaces and shared parts
// [SECTION] Text and sizes
// [SECTION] Package
// [SECTION] Word
// [SECTION] PowerPoint

#include "core/export/office.hpp"

#include "core/basics/numeric.hpp"
#include "core/basics/utf8.hpp"
#include "core/export/guide_p.hpp"
#include "core/formats/codecs.hpp"
#include "core/formats/zip.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace qy::core::office {

namespace fs = std::filesystem;
using guide::GuideStep;

namespace {

// [SECTION] Namespaces and shared parts

#define QY_OOXML "http://schemas.openxmlformats.org/"
// Namespace URIs are identifiers compared character by character. The prefix is a macro because
// adjacent string literals join at compile time.
constexpr std::string_view k_ns_w = QY_OOXML "wordprocessingml/2006/main";
constexpr std::string_view k_ns_r = QY_OOXML "officeDocument/2006/relationships";
constexpr std::string_view k_ns_wp = QY_OOXML "drawingml/2006/wordprocessingDrawing";
constexpr std::string_view k_ns_a = QY_OOXML "drawingml/2006/main";
constexpr std::string_view k_ns_pic = QY_OOXML "drawingml/2006/picture";
constexpr std::string_view k_ns_p = QY_OOXML "presentationml/2006/main";
constexpr std::string_view k_ns_ct = QY_OOXML "package/2006/content-types";
constexpr std::string_view k_ns_pr = QY_OOXML "package/2006/relationships";
constexpr std::string_view k_ns_cp = QY_OOXML "package/2006/metadata/core-properties";
// This relationship type lies under the package namespace, not under k_ns_r, so rel_type cannot
// build it.
constexpr std::string_view k_rt_core = QY_OOXML "package/2006/relationships/metadata/core-properties";
#undef QY_OOXML
constexpr std::string_view k_ns_dc = "http://purl.org/dc/elements/1.1/";
constexpr std::string_view k_ns_dcterms = "http://purl.org/dc/terms/";
constexpr std::string_view k_ns_xsi = "http://www.w3.org/2001/XMLSchema-instance";

constexpr std::string_view k_decl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

// k_ns_r serves twice: as the namespace of the r: prefix and as the base of relationship types, so
// "styles" becomes that URI followed by /styles.
std::string rel_type(std::string_view kind) { return fmt::format("{}/{}", k_ns_r, kind); }

// Content types by file extension. The xml entry is only generic, so each document part also needs
// an Override with its exact type; the rels and png parts are covered here.
constexpr std::string_view k_defaults =
    R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
    R"(<Default Extension="xml" ContentType="application/xml"/>)"
    R"(<Default Extension="png" ContentType="image/png"/>)";

constexpr std::string_view k_core_override =
    R"(<Override PartName="/docProps/core.xml" ContentType="application/vnd.openxmlformats-package.core-properties+xml"/>)";

// Word's box: 6.5 × 8 inches; PowerPoint's: below the caption.
constexpr std::int64_t k_word_box_w = 5943600, k_word_box_h = 7315200;
// Lengths are in EMU, 914400 to the inch. The width is the slide's less a 365760 margin on both
// sides; the height, from a top edge at 1143000, ends at 6583680 and leaves 274320 below.
constexpr std::int64_t k_slide_box_w = 11460480, k_slide_box_h = 5440680;
constexpr std::int64_t k_slide_w = 12192000, k_slide_h = 6858000;

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// [SECTION] Package

// A ZIP archive bound for a file created (or truncated) up front: the
// archive is put together in memory and written when finished.
class Package {
public:
    // Opening the file first shows an unwritable path before any picture is encoded. It also
    // empties an existing file, so its old content is gone even if a later step fails.
    static Result<Package> create(const fs::path& path) {
        auto out = guide::detail::OutFile::create(path);
        if (!out)
            return Failure{std::move(out).error().context(fmt::format("creating {}", path.string()))};
        return Package(std::move(*out));
    }

    // PNG pictures are stored as they are (deflate gains nothing on them),
    // everything else is deflated.
    Result<void> add(std::string_view name, std::span<const std::uint8_t> bytes) {
        const bool stored = name.ends_with(".png");
        return m_zip.add(name, bytes, stored ? zip::Method::Stored : zip::Method::Deflate);
    }
    Result<void> add(std::string_view name, std::string_view text) { return add(name, bytes_of(text)); }

    // Call once, after the last add: it completes the archive, writes it in one go and closes the
    // file, passing on an error that shows only at close. No path is added to errors here.
    Result<void> finish() {
        const auto bytes = QY_TRY(m_zip.finish());
        QY_TRY(m_out.write(bytes));
        return m_out.close();
    }

private:
    explicit Package(guide::detail::OutFile out) : m_out(std::move(out)) {}
    guide::detail::OutFile m_out;
    zip::Writer m_zip;
};

// One part of the package, in archive order: an XML text or a step's
// picture.
struct Entry {
    std::string name;
    std::string text;                   // an XML part
    // Counts from 0, while the names of slides and pictures count from 1. When set, text is
    // ignored.
    std::optional<std::size_t> picture;  // or the picture of this step
};

// Creates the file, then adds the parts in order.
Result<void> write_package(const fs::path& path, std::span<const GuideStep> steps,
                           std::span<const Entry> entries) {
    auto package = QY_TRY(Package::create(path));
    auto pngs = guide::encode_pictures(steps);
    for (const auto& entry : entries) {
        if (!entry.picture) {
            QY_TRY(package.add(entry.name, entry.text));
            continue;
        }
        // The result is moved out of its slot, so a step may appear in only one picture entry;
        // both callers add exactly one per step.
        const auto bytes = QY_TRY(std::move(pngs[*entry.picture]));
        QY_TRY(package.add(entry.name, bytes));
    }
    return package.finish();
}

}  // namespace

// [SECTION] Text and sizes

std::string esc(std::string_view text) {
    // The parts declare themselves UTF-8, so invalid bytes are dealt with before escaping; the
    // scan below can then rely on whole sequences.
    const std::string valid = lossy_utf8(text);
    std::string out;
    out.reserve(valid.size());
    for (std::size_t i = 0; i < valid.size(); ++i) {
        const char c = valid[i];
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "&quot;"; continue;
        case '&': out += "&amp;"; continue;
        case '<': out += "&lt;"; continue;
        case '>': out += "&gt;"; continue;
        default: break;
        }
        // XML 1.0 allows no control characters below 0x20 except tab, line feed and carriage
        // return, not even as references, so one left in would make the whole part unreadable.
        // They are dropped.
        if (u < 0x20 && c != '\t' && c != '\n' && c != '\r') continue;
        // U+FFFE and U+FFFF: EF BF BE and EF BF BF.
        if (u == 0xEF && i + 2 < valid.size() && static_cast<unsigned char>(valid[i + 1]) == 0xBF &&
            (static_cast<unsigned char>(valid[i + 2]) == 0xBE ||
             static_cast<unsigned char>(valid[i + 2]) == 0xBF)) {
            // Together with the loop's own step this passes all three bytes; XML forbids these two
            // code points as well.
            i += 2;
            continue;
        }
        out.push_back(c);
    }
    return out;
}

std::string core_props(std::string_view title, std::time_t now) {
    std::tm tm{};
    // UTC, as the Z in the format promises. A time of 0 gives 1970-01-01T00:00:00Z, 20 characters,
    // well within the buffer.
    gmtime_r(&now, &tm);
    char time[32];
    const std::size_t n = std::strftime(time, sizeof time, "%Y-%m-%dT%H:%M:%SZ", &tm);
    const std::string_view t(time, n);
    return fmt::format(
        "{}<cp:coreProperties xmlns:cp=\"{}\" xmlns:dc=\"{}\" xmlns:dcterms=\"{}\" xmlns:xsi=\"{}\">"
        "<dc:title>{}</dc:title><dc:creator>Quillotype</dc:creator>"
        "<dcterms:created xsi:type=\"dcterms:W3CDTF\">{}</dcterms:created>"
        "<dcterms:modified xsi:type=\"dcterms:W3CDTF\">{}</dcterms:modified>"
        "</cp:coreProperties>",
        k_decl, k_ns_cp, k_ns_dc, k_ns_dcterms, k_ns_xsi, esc(title), t, t);
}

std::string core_props(std::string_view title) { return core_props(title, std::time(nullptr)); }

// Ids, types and targets go in unescaped, so they must be free of quotes, ampersands and angle
// brackets. The callers here pass fixed text and numbers. Ids need to be unique only within one
// list, as each part has its own rels file.
std::string relationships(std::span<const Relationship> rels) {
    std::string out = fmt::format("{}<Relationships xmlns=\"{}\">", k_decl, k_ns_pr);
    for (const auto& r : rels)
        out += fmt::format("<Relationship Id=\"{}\" Type=\"{}\" Target=\"{}\"/>", r.id, r.type, r.target);
    out += "</Relationships>";
    return out;
}

std::string theme() {
    static constexpr std::string_view k_accents[] = {"4472C4", "ED7D31", "A5A5A5",
                                                     "FFC000", "5B9BD5", "70AD47"};
    std::string accents;
    // {0} names the opening and the closing tag alike: accent1 takes 4472C4, accent6 70AD47. The
    // loop bound must match the array.
    for (std::size_t k = 0; k < 6; ++k)
        accents += fmt::format("<a:accent{0}><a:srgbClr val=\"{1}\"/></a:accent{0}>", k + 1, k_accents[k]);
    std::string fills, lines, effects;
    // The theme schema asks for at least three entries in each style list, so the same plain one
    // is repeated. phClr stands for the colour of the shape that uses the style, and 6350 EMU is
    // half a point.
    for (int i = 0; i < 3; ++i) {
        fills += R"(<a:solidFill><a:schemeClr val="phClr"/></a:solidFill>)";
        lines += R"(<a:ln w="6350"><a:solidFill><a:schemeClr val="phClr"/></a:solidFill></a:ln>)";
        effects += R"(<a:effectStyle><a:effectLst/></a:effectStyle>)";
    }
    std::string out(k_decl);
    out += fmt::format(R"(<a:theme xmlns:a="{}" name="Quillotype"><a:themeElements>)", k_ns_a);
    out += R"(<a:clrScheme name="Quillotype"><a:dk1><a:srgbClr val="000000"/></a:dk1><a:lt1><a:srgbClr val="FFFFFF"/></a:lt1><a:dk2><a:srgbClr val="44546A"/></a:dk2><a:lt2><a:srgbClr val="E7E6E6"/></a:lt2>)";
    out += accents;
    out += R"(<a:hlink><a:srgbClr val="0563C1"/></a:hlink><a:folHlink><a:srgbClr val="954F72"/></a:folHlink></a:clrScheme>)";
    out += R"(<a:fontScheme name="Quillotype"><a:majorFont><a:latin typeface="Calibri Light"/><a:ea typeface=""/><a:cs typeface=""/></a:majorFont><a:minorFont><a:latin typeface="Calibri"/><a:ea typeface=""/><a:cs typeface=""/></a:minorFont></a:fontScheme>)";
    // {0} is used twice: the fills also serve as the background list, whose first entry the slide
    // master's background picks with idx 1001.
    out += fmt::format(
        R"(<a:fmtScheme name="Quillotype"><a:fillStyleLst>{0}</a:fillStyleLst><a:lnStyleLst>{1}</a:lnStyleLst><a:effectStyleLst>{2}</a:effectStyleLst><a:bgFillStyleLst>{0}</a:bgFillStyleLst></a:fmtScheme>)",
        fills, lines, effects);
    out += "</a:themeElements></a:theme>";
    return out;
}

// The text is escaped here, so callers pass it plain; name and align are written as they are. sz
// counts hundredths of a point, so size 44 becomes 4400, widened to 64 bits before multiplying.
// normAutofit lets the program shrink a long caption to the box.
std::string text_box(const TextBox& b) {
    return fmt::format(
        R"(<p:sp><p:nvSpPr><p:cNvPr id="{}" name="{}"/><p:cNvSpPr txBox="1"/><p:nvPr/></p:nvSpPr>)"
        R"(<p:spPr><a:xfrm><a:off x="{}" y="{}"/><a:ext cx="{}" cy="{}"/></a:xfrm><a:prstGeom prst="rect"><a:avLst/></a:prstGeom><a:noFill/></p:spPr>)"
        R"(<p:txBody><a:bodyPr wrap="square" rtlCol="0" anchor="ctr"><a:normAutofit/></a:bodyPr><a:lstStyle/>)"
        R"(<a:p><a:pPr algn="{}"/><a:r><a:rPr lang="en-US" sz="{}" b="{}" dirty="0"><a:solidFill><a:srgbClr val="1D2128"/></a:solidFill></a:rPr><a:t>{}</a:t></a:r></a:p>)"
        R"(</p:txBody></p:sp>)",
        b.id, b.name, b.x, b.y, b.cx, b.cy, b.align, std::uint64_t{b.size} * 100, b.bold, esc(b.text));
}

Result<std::vector<std::uint8_t>> png(const RgbaImage& image) { return export_::encode_png(image); }

Extent picture_size(std::uint32_t w, std::uint32_t h, std::int64_t box_w, std::int64_t box_h) {
    // 9525 EMU is one pixel at 96 per inch (914400 / 96).
    const double wemu = static_cast<double>(w) * 9525.0;
    const double hemu = static_cast<double>(h) * 9525.0;
    // A zero side divides to infinity, which the other limits bound.
    const double s = std::min({static_cast<double>(box_w) / wemu, static_cast<double>(box_h) / hemu, 1.0});
    return {saturate_round<std::int64_t>(wemu * s), saturate_round<std::int64_t>(hemu * s)};
}

// Returns plain text: write_docx escapes it itself and text_box does so for slides, so escaping
// here would do it twice. Caption " Save " in step 3 gives "Step 3. Save", a blank one "Step 3".
std::string step_heading(std::size_t n, std::string_view caption) {
    const std::string trimmed = guide::trim_white_space(caption);
    if (trimmed.empty()) return fmt::format("Step {}", n);
    return fmt::format("Step {}. {}", n, trimmed);
}

// [SECTION] Word

Result<void> write_docx(std::string_view title, std::span<const GuideStep> steps, const fs::path& path) {
    std::string body = fmt::format(
        R"(<w:p><w:pPr><w:pStyle w:val="Title"/></w:pPr><w:r><w:t xml:space="preserve">{}</w:t></w:r></w:p>)",
        esc(title));
    std::vector<Relationship> doc_rels{{"rIdStyle", rel_type("styles"), "styles.xml"}};
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const std::size_t n = i + 1;
        // The page set up below is 8.5 by 11 inches with one-inch margins, which leaves 6.5 by 9
        // for content. The box is 8 high, so an inch remains for the heading above a full-height
        // picture.
        const auto e = picture_size(steps[i].image.width(), steps[i].image.height(), k_word_box_w,
                                    k_word_box_h);
        // Named arguments, because n, cx and cy recur. The two extents must agree, the docPr id
        // must differ between drawings, which n ensures, and rIdImg{n} must match the relationship
        // added below. The heading needs esc because captions are free text.
        body += fmt::format(
            R"(<w:p><w:pPr><w:pStyle w:val="Heading1"/></w:pPr><w:r><w:t xml:space="preserve">{heading}</w:t></w:r></w:p>)"
            R"(<w:p><w:r><w:drawing><wp:inline distT="0" distB="0" distL="0" distR="0">)"
            R"(<wp:extent cx="{cx}" cy="{cy}"/>)"
            R"(<wp:docPr id="{n}" name="Step {n}"/>)"
            R"(<wp:cNvGraphicFramePr><a:graphicFrameLocks noChangeAspect="1"/></wp:cNvGraphicFramePr>)"
            R"(<a:graphic><a:graphicData uri="{pic}"><pic:pic>)"
            R"(<pic:nvPicPr><pic:cNvPr id="{n}" name="step{n}.png"/><pic:cNvPicPr/></pic:nvPicPr>)"
            R"(<pic:blipFill><a:blip r:embed="rIdImg{n}"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill>)"
            R"(<pic:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="{cx}" cy="{cy}"/></a:xfrm><a:prstGeom prst="rect"><a:avLst/></a:prstGeom></pic:spPr>)"
            R"(</pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>)",
            fmt::arg("heading", esc(step_heading(n, steps[i].caption))), fmt::arg("cx", e.cx),
            fmt::arg("cy", e.cy), fmt::arg("n", n), fmt::arg("pic", k_ns_pic));
        // The target is relative to the folder of word/document.xml, so media/step1.png is the
        // archive's word/media/step1.png, the name given to the picture entries at the end.
        doc_rels.push_back({fmt::format("rIdImg{}", n), rel_type("image"), fmt::format("media/step{}.png", n)});
    }

    // The root declares each prefix the body uses; without them the fragments above would not be
    // well-formed. The page settings have to be the last child of the body.
    std::string document = fmt::format(
        R"({}<w:document xmlns:w="{}" xmlns:r="{}" xmlns:wp="{}" xmlns:a="{}" xmlns:pic="{}"><w:body>{})"
        R"(<w:sectPr><w:pgSz w:w="12240" w:h="15840"/><w:pgMar w:top="1440" w:right="1440" w:bottom="1440" w:left="1440" w:header="720" w:footer="720" w:gutter="0"/></w:sectPr>)"
        R"(</w:body></w:document>)",
        k_decl, k_ns_w, k_ns_r, k_ns_wp, k_ns_a, k_ns_pic, body);

    std::string styles = fmt::format(R"({}<w:styles xmlns:w="{}">)", k_decl, k_ns_w);
    // Font sizes are in half points: 22 is 11 pt, 48 is 24 pt, 30 is 15 pt. keepNext holds a
    // heading on the same page as the picture paragraph after it.
    styles +=
        R"(<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii="Calibri" w:hAnsi="Calibri" w:eastAsia="Calibri" w:cs="Calibri"/><w:sz w:val="22"/><w:szCs w:val="22"/></w:rPr></w:rPrDefault>)"
        R"(<w:pPrDefault><w:pPr><w:spacing w:after="160" w:line="259" w:lineRule="auto"/></w:pPr></w:pPrDefault></w:docDefaults>)"
        R"(<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/><w:qFormat/></w:style>)"
        R"(<w:style w:type="paragraph" w:styleId="Title"><w:name w:val="Title"/><w:basedOn w:val="Normal"/><w:next w:val="Normal"/><w:qFormat/><w:pPr><w:spacing w:after="240"/></w:pPr><w:rPr><w:b/><w:sz w:val="48"/><w:szCs w:val="48"/></w:rPr></w:style>)"
        R"(<w:style w:type="paragraph" w:styleId="Heading1"><w:name w:val="heading 1"/><w:basedOn w:val="Normal"/><w:next w:val="Normal"/><w:qFormat/><w:pPr><w:keepNext/><w:spacing w:before="360" w:after="120"/><w:outlineLvl w:val="0"/></w:pPr><w:rPr><w:b/><w:color w:val="1F3864"/><w:sz w:val="30"/><w:szCs w:val="30"/></w:rPr></w:style>)"
        R"(</w:styles>)";

    std::string types = fmt::format(R"({}<Types xmlns="{}">{})", k_decl, k_ns_ct, k_defaults);
    // PartName starts at the archive root with a slash and must match the entry names below; a
    // part renamed in one place has to be renamed in the other and in its relationships.
    types +=
        R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>)"
        R"(<Override PartName="/word/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"/>)";
    types += k_core_override;
    types += "</Types>";

    const Relationship package_rels[] = {{"rId1", rel_type("officeDocument"), "word/document.xml"},
                                         {"rId2", std::string(k_rt_core), "docProps/core.xml"}};
    // types, document and styles are moved from here and must not be used afterwards.
    std::vector<Entry> entries{
        {"[Content_Types].xml", std::move(types), {}},
        {"_rels/.rels", relationships(package_rels), {}},
        {"docProps/core.xml", core_props(title), {}},
        {"word/document.xml", std::move(document), {}},
        {"word/styles.xml", std::move(styles), {}},
        {"word/_rels/document.xml.rels", relationships(doc_rels), {}},
    };
    for (std::size_t i = 0; i < steps.size(); ++i)
        entries.push_back({fmt::format("word/media/step{}.png", i + 1), {}, i});
    return write_package(path, steps, entries);
}

// [SECTION] PowerPoint

namespace {

// Each shape tree opens with these group properties. They take id 1, so shapes on a slide start at
// 2.
constexpr std::string_view k_group =
    R"(<p:nvGrpSpPr><p:cNvPr id="1" name=""/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="0" cy="0"/><a:chOff x="0" y="0"/><a:chExt cx="0" cy="0"/></a:xfrm></p:grpSpPr>)";

std::string slide(std::string_view shapes) {
    return fmt::format(
        R"({}<p:sld xmlns:a="{}" xmlns:r="{}" xmlns:p="{}"><p:cSld><p:spTree>{}{}</p:spTree></p:cSld><p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sld>)",
        k_decl, k_ns_a, k_ns_r, k_ns_p, k_group, shapes);
}

// Id 3 follows the caption box's 2, and rId2 must be the image in the slide's own relationships.
// The top edge at 1143000 sits 91440 below the caption box, which ends at 228600 + 822960 =
// 1051560. 1920 x 1080 scales to 9672320 wide, so x is (12192000 - 9672320) / 2 = 1259840.
std::string step_picture(std::size_t n, Extent e) {
    return fmt::format(
        R"(<p:pic><p:nvPicPr><p:cNvPr id="3" name="Step {n}"/><p:cNvPicPr><a:picLocks noChangeAspect="1"/></p:cNvPicPr><p:nvPr/></p:nvPicPr>)"
        R"(<p:blipFill><a:blip r:embed="rId2"/><a:stretch><a:fillRect/></a:stretch></p:blipFill>)"
        R"(<p:spPr><a:xfrm><a:off x="{x}" y="1143000"/><a:ext cx="{cx}" cy="{cy}"/></a:xfrm><a:prstGeom prst="rect"><a:avLst/></a:prstGeom>)"
        R"(<a:ln w="9525"><a:solidFill><a:srgbClr val="D0D4DA"/></a:solidFill></a:ln></p:spPr></p:pic>)",
        fmt::arg("n", n), fmt::arg("x", (k_slide_w - e.cx) / 2), fmt::arg("cx", e.cx),
        fmt::arg("cy", e.cy));
}

}  // namespace

Result<void> write_pptx(std::string_view title, std::span<const GuideStep> steps, const fs::path& path) {
    // One title slide stands in front, so an empty list of steps still gives a presentation with
    // one slide.
    const std::size_t slides = steps.size() + 1;
    const std::string layout_target = "../slideLayouts/slideLayout1.xml";

    std::string ids;
    // Slide ids may not be below 256, and rId1 and rId2 belong to the master and the theme. With
    // two steps there are three slides: ids 256 to 258 with rId3 to rId5.
    for (std::size_t i = 1; i <= slides; ++i) ids += fmt::format(R"(<p:sldId id="{}" r:id="rId{}"/>)", i + 255, i + 2);
    // Master and layout ids start at 2147483648 and share one range, so the layout takes the next
    // number in the master part.
    std::string presentation = fmt::format(
        R"({}<p:presentation xmlns:a="{}" xmlns:r="{}" xmlns:p="{}" saveSubsetFonts="1">)"
        R"(<p:sldMasterIdLst><p:sldMasterId id="2147483648" r:id="rId1"/></p:sldMasterIdLst>)"
        R"(<p:sldIdLst>{}</p:sldIdLst>)"
        R"(<p:sldSz cx="{}" cy="{}"/><p:notesSz cx="6858000" cy="9144000"/>)"
        R"(</p:presentation>)",
        k_decl, k_ns_a, k_ns_r, k_ns_p, ids, k_slide_w, k_slide_h);

    // The background colour runs through three places: bgRef asks for bg1, clrMap maps bg1 to lt1,
    // and the theme defines lt1 as FFFFFF, so slides come out white.
    std::string master = fmt::format(
        R"({}<p:sldMaster xmlns:a="{}" xmlns:r="{}" xmlns:p="{}">)"
        R"(<p:cSld><p:bg><p:bgRef idx="1001"><a:schemeClr val="bg1"/></p:bgRef></p:bg><p:spTree>{}</p:spTree></p:cSld>)"
        R"(<p:clrMap bg1="lt1" tx1="dk1" bg2="lt2" tx2="dk2" accent1="accent1" accent2="accent2" accent3="accent3" accent4="accent4" accent5="accent5" accent6="accent6" hlink="hlink" folHlink="folHlink"/>)"
        R"(<p:sldLayoutIdLst><p:sldLayoutId id="2147483649" r:id="rId1"/></p:sldLayoutIdLst>)"
        R"(</p:sldMaster>)",
        k_decl, k_ns_a, k_ns_r, k_ns_p, k_group);

    std::string layout = fmt::format(
        R"({}<p:sldLayout xmlns:a="{}" xmlns:r="{}" xmlns:p="{}" type="blank" preserve="1"><p:cSld name="Blank"><p:spTree>{}</p:spTree></p:cSld><p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sldLayout>)",
        k_decl, k_ns_a, k_ns_r, k_ns_p, k_group);

    std::string types = fmt::format(R"({}<Types xmlns="{}">{})", k_decl, k_ns_ct, k_defaults);
    types +=
        R"(<Override PartName="/ppt/presentation.xml" ContentType="application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml"/>)"
        R"(<Override PartName="/ppt/slideMasters/slideMaster1.xml" ContentType="application/vnd.openxmlformats-officedocument.presentationml.slideMaster+xml"/>)"
        R"(<Override PartName="/ppt/slideLayouts/slideLayout1.xml" ContentType="application/vnd.openxmlformats-officedocument.presentationml.slideLayout+xml"/>)"
        R"(<Override PartName="/ppt/theme/theme1.xml" ContentType="application/vnd.openxmlformats-officedocument.theme+xml"/>)";
    types += k_core_override;
    for (std::size_t i = 1; i <= slides; ++i)
        types += fmt::format(
            R"(<Override PartName="/ppt/slides/slide{}.xml" ContentType="application/vnd.openxmlformats-officedocument.presentationml.slide+xml"/>)",
            i);
    types += "</Types>";

    const Relationship package_rels[] = {{"rId1", rel_type("officeDocument"), "ppt/presentation.xml"},
                                         {"rId2", std::string(k_rt_core), "docProps/core.xml"}};
    std::vector<Relationship> presentation_rels{
        {"rId1", rel_type("slideMaster"), "slideMasters/slideMaster1.xml"},
        {"rId2", rel_type("theme"), "theme/theme1.xml"}};
    // i + 2 repeats the numbering used for the slide ids above; changing one without the other
    // would point slides at the wrong parts.
    for (std::size_t i = 1; i <= slides; ++i)
        presentation_rels.push_back({fmt::format("rId{}", i + 2), rel_type("slide"), fmt::format("slides/slide{}.xml", i)});
    const Relationship master_rels[] = {{"rId1", rel_type("slideLayout"), layout_target},
                                        {"rId2", rel_type("theme"), "../theme/theme1.xml"}};
    const Relationship layout_rels[] = {
        {"rId1", rel_type("slideMaster"), "../slideMasters/slideMaster1.xml"}};

    const std::string count =
        fmt::format("{} step{}", steps.size(), steps.size() == 1 ? "" : "s");
    // The subtitle's top, 3657600, is where the title box ends (2286000 + 1371600), so moving or
    // resizing one means adjusting the other.
    const std::string title_slide =
        slide(text_box({2, "Title", 365760, 2286000, 11460480, 1371600, std::string(title), 44, 1, "ctr"}) +
              text_box({3, "Subtitle", 365760, 3657600, 11460480, 640080, count, 20, 0, "ctr"}));

    std::vector<Entry> entries{
        {"[Content_Types].xml", std::move(types), {}},
        {"_rels/.rels", relationships(package_rels), {}},
        {"docProps/core.xml", core_props(title), {}},
        {"ppt/presentation.xml", std::move(presentation), {}},
        {"ppt/_rels/presentation.xml.rels", relationships(presentation_rels), {}},
        {"ppt/slideMasters/slideMaster1.xml", std::move(master), {}},
        {"ppt/slideMasters/_rels/slideMaster1.xml.rels", relationships(master_rels), {}},
        {"ppt/slideLayouts/slideLayout1.xml", std::move(layout), {}},
        {"ppt/slideLayouts/_rels/slideLayout1.xml.rels", relationships(layout_rels), {}},
        {"ppt/theme/theme1.xml", theme(), {}},
        {"ppt/slides/slide1.xml", title_slide, {}},
        {"ppt/slides/_rels/slide1.xml.rels",
         relationships(std::vector<Relationship>{{"rId1", rel_type("slideLayout"), layout_target}}), {}},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const std::size_t n = i + 1;
        const auto e = picture_size(steps[i].image.width(), steps[i].image.height(), k_slide_box_w,
                                    k_slide_box_h);
        const std::string shapes =
            text_box({2, "Caption", 365760, 228600, 11460480, 822960, step_heading(n, steps[i].caption), 28, 1, "l"}) +
            step_picture(n, e);
        // Ids are local to each slide's rels file, so every step can use rId2 for its own picture.
        const Relationship rels[] = {{"rId1", rel_type("slideLayout"), layout_target},
                                     {"rId2", rel_type("image"), fmt::format("../media/step{}.png", n)}};
        // Slide numbers run one ahead of step numbers because slide1 is the title: step 1 is
        // slide2.xml, showing step1.png.
        entries.push_back({fmt::format("ppt/slides/slide{}.xml", n + 1), slide(shapes), {}});
        entries.push_back({fmt::format("ppt/slides/_rels/slide{}.xml.rels", n + 1), relationships(rels), {}});
        entries.push_back({fmt::format("ppt/media/step{}.png", n), {}, i});
    }
    // The file is first touched in this call; everything before it works in memory.
    return write_package(path, steps, entries);
}

}  // namespace qy::core::office

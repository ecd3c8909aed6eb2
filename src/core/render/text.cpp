#include "core/render/text.hpp"

#include "core/limits.hpp"
#include "core/numeric.hpp"
#include "core/render/embedded_fonts.hpp"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <hb-ot.h>
#include <hb.h>
#include <unicode/ubrk.h>
#include <unicode/uchar.h>

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <unordered_map>

// [SECTION] Font store
// [SECTION] Glyphs
// [SECTION] Shaping and line breaking
// [SECTION] Layout cache
// [SECTION] Drawing

namespace qy::core::render::text {

namespace {

// [SECTION] Font store

// A glyph outline in font units, y up.
struct GlyphOutline {
    std::vector<Path::Verb> verbs;
    std::vector<Point> points;
};

// A glyph's bitmap at `size` pixels and its offset (left, top above the
// baseline) in pixels; null when it has none.
struct GlyphImage {
    std::shared_ptr<const Pixmap> pixmap;
    bool color = false;
    float left = 0, top = 0;
};

struct Face {
    std::string family;              // first family name
    std::vector<std::string> names;  // every family name, ASCII lower case
    int weight = 400;
    bool italic = false;
    std::span<const std::uint8_t> memory;  // embedded faces
    std::string path;                      // system faces
    int index = 0;

    bool opened = false;
    bool usable = false;
    FT_Face ft = nullptr;
    hb_font_t* hb = nullptr;
    float upem = 1000;
    float ascender = 0.9f, descender = 0.25f;  // in em, descender positive
    bool scalable = true;
    std::unordered_map<std::uint32_t, std::shared_ptr<const GlyphOutline>> outlines;
    std::unordered_map<std::uint64_t, GlyphImage> images;  // by glyph and size
};

struct Fonts {
    FT_Library ft = nullptr;
    // Our own fontconfig configuration: fontconfig's implicit default one is
    // never freed.
    FcConfig* fc = nullptr;
    std::vector<std::unique_ptr<Face>> faces;
    std::map<std::pair<std::string, int>, std::size_t> by_file;
    bool system = false;
    std::string locale;
    hb_language_t language = HB_LANGUAGE_INVALID;
    std::unordered_map<char32_t, int> fallback;  // code point → face, −1 for none
    std::map<std::string, int> family_match;     // resolved family queries
    std::size_t image_bytes = 0;

    Fonts() = default;
    Fonts(const Fonts&) = delete;
    Fonts& operator=(const Fonts&) = delete;
    ~Fonts() {
        for (auto& f : faces) {
            if (f->hb) hb_font_destroy(f->hb);
            if (f->ft) FT_Done_Face(f->ft);
        }
        if (ft) FT_Done_FreeType(ft);
        if (fc) FcConfigDestroy(fc);
    }
};

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Glyph bitmaps are bounded by bytes (large colour glyphs add up); the
// store clears them whole, as the layout cache does.
constexpr std::size_t k_image_budget = 64u << 20;

void add_system_fonts(Fonts& fonts) {
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* os = FcObjectSetBuild(FC_FAMILY, FC_FILE, FC_INDEX, FC_WEIGHT, FC_SLANT, nullptr);
    FcFontSet* set = FcFontList(fonts.fc, pattern, os);
    FcObjectSetDestroy(os);
    FcPatternDestroy(pattern);
    if (!set) return;
    for (int i = 0; i < set->nfont; ++i) {
        FcPattern* p = set->fonts[i];
        FcChar8* file = nullptr;
        if (FcPatternGetString(p, FC_FILE, 0, &file) != FcResultMatch || !file) continue;
        auto face = std::make_unique<Face>();
        face->path = reinterpret_cast<const char*>(file);
        FcPatternGetInteger(p, FC_INDEX, 0, &face->index);
        FcChar8* fam = nullptr;
        for (int n = 0; FcPatternGetString(p, FC_FAMILY, n, &fam) == FcResultMatch; ++n) {
            if (n == 0) face->family = reinterpret_cast<const char*>(fam);
            face->names.push_back(ascii_lower(reinterpret_cast<const char*>(fam)));
        }
        if (face->family.empty()) continue;
        int weight = FC_WEIGHT_REGULAR, slant = FC_SLANT_ROMAN;
        FcPatternGetInteger(p, FC_WEIGHT, 0, &weight);
        FcPatternGetInteger(p, FC_SLANT, 0, &slant);
        face->weight = FcWeightToOpenType(weight);
        face->italic = slant != FC_SLANT_ROMAN;
        const auto key = std::make_pair(face->path, face->index);
        if (fonts.by_file.count(key)) continue;
        fonts.by_file[key] = fonts.faces.size();
        fonts.faces.push_back(std::move(face));
    }
    FcFontSetDestroy(set);
}

std::unique_ptr<Fonts> build_fonts() {
    auto fonts = std::make_unique<Fonts>();
    FT_Init_FreeType(&fonts->ft);
    struct Embedded {
        std::span<const std::uint8_t> (*bytes)();
        int weight;
        bool italic;
    };
    const Embedded embedded[] = {{inter_regular, 400, false},
                                 {inter_bold, 700, false},
                                 {inter_italic, 400, true},
                                 {inter_bold_italic, 700, true}};
    for (const auto& e : embedded) {
        auto face = std::make_unique<Face>();
        face->family = "Inter";
        face->names = {"inter"};
        face->weight = e.weight;
        face->italic = e.italic;
        face->memory = e.bytes();
        fonts->faces.push_back(std::move(face));
    }
    fonts->system = std::getenv("QUILLOTYPE_NO_SYSTEM_FONTS") == nullptr;
    if (fonts->system) {
        fonts->fc = FcInitLoadConfigAndFonts();
        if (fonts->fc) add_system_fonts(*fonts);
    }
    fonts->locale = locale_from_lang(std::getenv("LANG"));
    fonts->language = hb_language_from_string(fonts->locale.c_str(), -1);
    return fonts;
}

bool open_face(Fonts& fonts, Face& face) {
    if (face.opened) return face.usable;
    face.opened = true;
    if (!fonts.ft) return false;
    FT_Error err =
        face.memory.empty()
            ? FT_New_Face(fonts.ft, face.path.c_str(), face.index, &face.ft)
            : FT_New_Memory_Face(fonts.ft, face.memory.data(),
                                 static_cast<FT_Long>(face.memory.size()), face.index, &face.ft);
    if (err) {
        face.ft = nullptr;
        return false;
    }
    hb_blob_t* blob = face.memory.empty()
                          ? hb_blob_create_from_file_or_fail(face.path.c_str())
                          : hb_blob_create(reinterpret_cast<const char*>(face.memory.data()),
                                           static_cast<unsigned>(face.memory.size()),
                                           HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    if (!blob) return false;
    hb_face_t* hface = hb_face_create(blob, static_cast<unsigned>(face.index) & 0xffff);
    hb_blob_destroy(blob);
    const unsigned upem = hb_face_get_upem(hface);
    face.hb = hb_font_create(hface);
    hb_face_destroy(hface);
    if (const unsigned instance = static_cast<unsigned>(face.index) >> 16; instance > 0)
        hb_font_set_var_named_instance(face.hb, instance - 1);
    face.upem = static_cast<float>(upem ? upem : 1000);
    hb_font_set_scale(face.hb, static_cast<int>(face.upem), static_cast<int>(face.upem));
    hb_position_t asc = 0, desc = 0;
    if (hb_ot_metrics_get_position(face.hb, HB_OT_METRICS_TAG_HORIZONTAL_ASCENDER, &asc) &&
        hb_ot_metrics_get_position(face.hb, HB_OT_METRICS_TAG_HORIZONTAL_DESCENDER, &desc) &&
        asc > 0) {
        face.ascender = static_cast<float>(asc) / face.upem;
        face.descender = std::fabs(static_cast<float>(desc)) / face.upem;
    }
    face.scalable = FT_IS_SCALABLE(face.ft);
    face.usable = true;
    return true;
}

bool has_glyph(Fonts& fonts, Face& face, char32_t cp) {
    if (!open_face(fonts, face)) return false;
    hb_codepoint_t g = 0;
    return hb_font_get_nominal_glyph(face.hb, cp, &g) && g != 0;
}

// The face of a family name, closest in weight and slant: exact names
// first, then what fontconfig substitutes, then the embedded sans.
int match_family(Fonts& fonts, std::string_view name, int weight, bool italic) {
    const std::string lower = ascii_lower(name);
    const std::string key = fmt::format("{}\x1f{}\x1f{}", lower, weight, italic);
    if (auto it = fonts.family_match.find(key); it != fonts.family_match.end()) return it->second;
    auto best_of = [&](auto&& accept) {
        int best = -1;
        int best_score = 0;
        for (std::size_t i = 0; i < fonts.faces.size(); ++i) {
            const Face& f = *fonts.faces[i];
            if (!accept(f)) continue;
            const int score = std::abs(f.weight - weight) + (f.italic != italic ? 1000 : 0);
            if (best < 0 || score < best_score) best = static_cast<int>(i), best_score = score;
        }
        return best;
    };
    int found = best_of([&](const Face& f) {
        return std::find(f.names.begin(), f.names.end(), lower) != f.names.end();
    });
    if (found >= 0 && !open_face(fonts, *fonts.faces[found])) found = -1;
    if (found < 0 && fonts.system && !name.empty()) {
        FcPattern* p = FcPatternCreate();
        const std::string n(name);
        FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>(n.c_str()));
        FcPatternAddInteger(p, FC_WEIGHT, FcWeightFromOpenType(weight));
        FcPatternAddInteger(p, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
        FcConfigSubstitute(fonts.fc, p, FcMatchPattern);
        FcDefaultSubstitute(p);
        FcResult r;
        if (FcPattern* m = FcFontMatch(fonts.fc, p, &r)) {
            FcChar8* file = nullptr;
            int index = 0;
            if (FcPatternGetString(m, FC_FILE, 0, &file) == FcResultMatch && file) {
                FcPatternGetInteger(m, FC_INDEX, 0, &index);
                auto it = fonts.by_file.find({reinterpret_cast<const char*>(file), index});
                if (it != fonts.by_file.end() && open_face(fonts, *fonts.faces[it->second]))
                    found = static_cast<int>(it->second);
            }
            FcPatternDestroy(m);
        }
        FcPatternDestroy(p);
    }
    if (found < 0) {
        // The embedded faces are the first four.
        found = (weight >= 600 ? 1 : 0) + (italic ? 2 : 0);
        open_face(fonts, *fonts.faces[found]);
    }
    fonts.family_match[key] = found;
    return found;
}

// A face that has a glyph for `cp` when the chosen face lacks one: the
// embedded faces, then whatever fontconfig finds for the character.
int fallback_face(Fonts& fonts, char32_t cp, int primary) {
    for (int i = 0; i < 4; ++i)
        if (i != primary && has_glyph(fonts, *fonts.faces[i], cp)) return i;
    if (!fonts.system) return -1;
    if (auto it = fonts.fallback.find(cp); it != fonts.fallback.end()) return it->second;
    int found = -1;
    FcCharSet* cs = FcCharSetCreate();
    FcCharSetAddChar(cs, cp);
    FcPattern* p = FcPatternCreate();
    FcPatternAddCharSet(p, FC_CHARSET, cs);
    // Characters shown as emoji by default come from a colour emoji face
    // when there is one, not from the first text face that has a
    // monochrome drawing of them.
    if (u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_EMOJI_PRESENTATION)) {
        FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>("emoji"));
        FcPatternAddBool(p, FC_COLOR, FcTrue);
    }
    FcConfigSubstitute(fonts.fc, p, FcMatchPattern);
    FcDefaultSubstitute(p);
    FcResult r;
    if (FcPattern* m = FcFontMatch(fonts.fc, p, &r)) {
        FcChar8* file = nullptr;
        int index = 0;
        if (FcPatternGetString(m, FC_FILE, 0, &file) == FcResultMatch && file) {
            FcPatternGetInteger(m, FC_INDEX, 0, &index);
            auto it = fonts.by_file.find({reinterpret_cast<const char*>(file), index});
            if (it != fonts.by_file.end() && has_glyph(fonts, *fonts.faces[it->second], cp))
                found = static_cast<int>(it->second);
        }
        FcPatternDestroy(m);
    }
    FcPatternDestroy(p);
    FcCharSetDestroy(cs);
    fonts.fallback[cp] = found;
    return found;
}

struct FontsGlobal {
    std::mutex mutex;
    std::unique_ptr<Fonts> fonts;
};

FontsGlobal& fonts_global() {
    static FontsGlobal g;
    return g;
}

// The store, built by whichever thread locks it first.
Fonts& locked_fonts(FontsGlobal& g) {
    if (!g.fonts) g.fonts = build_fonts();
    return *g.fonts;
}

// [SECTION] Glyphs

struct Decompose {
    GlyphOutline* out;
    bool open = false;
};

Point pt(const FT_Vector* v) { return {static_cast<float>(v->x), static_cast<float>(v->y)}; }

std::shared_ptr<const GlyphOutline> glyph_outline(Face& face, std::uint32_t gid) {
    if (auto it = face.outlines.find(gid); it != face.outlines.end()) return it->second;
    std::shared_ptr<GlyphOutline> result;
    if (face.scalable &&
        FT_Load_Glyph(face.ft, gid, FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING) ==
            0 &&
        face.ft->glyph->format == FT_GLYPH_FORMAT_OUTLINE && face.ft->glyph->outline.n_points > 0) {
        auto outline = std::make_shared<GlyphOutline>();
        Decompose d{outline.get()};
        FT_Outline_Funcs funcs{};
        funcs.move_to = [](const FT_Vector* to, void* u) {
            auto* d = static_cast<Decompose*>(u);
            if (d->open) d->out->verbs.push_back(Path::Verb::close);
            d->out->verbs.push_back(Path::Verb::move);
            d->out->points.push_back(pt(to));
            d->open = true;
            return 0;
        };
        funcs.line_to = [](const FT_Vector* to, void* u) {
            auto* d = static_cast<Decompose*>(u);
            d->out->verbs.push_back(Path::Verb::line);
            d->out->points.push_back(pt(to));
            return 0;
        };
        funcs.conic_to = [](const FT_Vector* c, const FT_Vector* to, void* u) {
            auto* d = static_cast<Decompose*>(u);
            d->out->verbs.push_back(Path::Verb::quad);
            d->out->points.push_back(pt(c));
            d->out->points.push_back(pt(to));
            return 0;
        };
        funcs.cubic_to = [](const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to,
                            void* u) {
            auto* d = static_cast<Decompose*>(u);
            d->out->verbs.push_back(Path::Verb::cubic);
            d->out->points.push_back(pt(c1));
            d->out->points.push_back(pt(c2));
            d->out->points.push_back(pt(to));
            return 0;
        };
        if (FT_Outline_Decompose(&face.ft->glyph->outline, &funcs, &d) == 0 &&
            !outline->verbs.empty()) {
            if (d.open) outline->verbs.push_back(Path::Verb::close);
            result = std::move(outline);
        }
    }
    face.outlines[gid] = result;
    return result;
}

GlyphImage glyph_image(Fonts& fonts, Face& face, std::uint32_t gid, float size) {
    GlyphImage out;
    if (!face.ft) return out;
    float scale = 1;
    if (FT_HAS_FIXED_SIZES(face.ft) && !face.scalable) {
        // Colour emoji fonts hold fixed strikes: take the nearest at or
        // above the size (else the largest) and scale it.
        int best = 0;
        for (int i = 0; i < face.ft->num_fixed_sizes; ++i) {
            const float ppem = face.ft->available_sizes[i].y_ppem / 64.0f;
            const float bp = face.ft->available_sizes[best].y_ppem / 64.0f;
            const bool fits = ppem >= size, best_fits = bp >= size;
            if ((fits && (!best_fits || ppem < bp)) || (!fits && !best_fits && ppem > bp)) best = i;
        }
        if (FT_Select_Size(face.ft, best)) return out;
        const float ppem = face.ft->available_sizes[best].y_ppem / 64.0f;
        scale = ppem > 0 ? size / ppem : 1;
    } else {
        const auto px = static_cast<FT_UInt>(std::clamp(std::lround(size), 1L, 4000L));
        if (FT_Set_Pixel_Sizes(face.ft, 0, px)) return out;
    }
    if (FT_Load_Glyph(face.ft, gid, FT_LOAD_COLOR | FT_LOAD_RENDER)) return out;
    const FT_GlyphSlot slot = face.ft->glyph;
    const FT_Bitmap& bm = slot->bitmap;
    if (bm.width == 0 || bm.rows == 0 || bm.width > limits::k_max_pixmap_width) return out;
    auto made = Pixmap::create(bm.width, bm.rows);
    if (!made) return out;
    Pixmap pm = std::move(*made);
    for (unsigned y = 0; y < bm.rows; ++y) {
        const unsigned char* row = bm.buffer + static_cast<std::ptrdiff_t>(y) * bm.pitch;
        for (unsigned x = 0; x < bm.width; ++x) {
            switch (bm.pixel_mode) {
                case FT_PIXEL_MODE_BGRA:
                    // FreeType's colour bitmaps are premultiplied already.
                    pm.set_pixel(x, y,
                                 {row[4 * x + 2], row[4 * x + 1], row[4 * x], row[4 * x + 3]});
                    out.color = true;
                    break;
                case FT_PIXEL_MODE_GRAY: {
                    const std::uint8_t m = row[x];
                    pm.set_pixel(x, y, {m, m, m, m});
                    break;
                }
                case FT_PIXEL_MODE_LCD: {
                    const std::uint8_t m = std::max({row[3 * x], row[3 * x + 1], row[3 * x + 2]});
                    pm.set_pixel(x, y, {m, m, m, m});
                    break;
                }
                case FT_PIXEL_MODE_MONO: {
                    const std::uint8_t m = (row[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0;
                    pm.set_pixel(x, y, {m, m, m, m});
                    break;
                }
                default:
                    return out;
            }
        }
    }
    out.left = static_cast<float>(slot->bitmap_left) * scale;
    out.top = static_cast<float>(slot->bitmap_top) * scale;
    if (scale != 1) {
        const auto w = std::max<std::uint32_t>(1, saturate_round<std::uint32_t>(bm.width * scale));
        const auto h = std::max<std::uint32_t>(1, saturate_round<std::uint32_t>(bm.rows * scale));
        auto scaled = Pixmap::create(w, h);
        if (!scaled) return out;
        draw_pixmap(*scaled, pm, Affine::scale(double(w) / bm.width, double(h) / bm.rows), 1,
                    Filter::bilinear, Composite::source);
        pm = std::move(*scaled);
    }
    fonts.image_bytes += pm.byte_size();
    out.pixmap = std::make_shared<const Pixmap>(std::move(pm));
    return out;
}

GlyphImage cached_glyph_image(Fonts& fonts, Face& face, std::uint32_t gid, float size) {
    const std::uint64_t key = (std::uint64_t{gid} << 32) | std::bit_cast<std::uint32_t>(size);
    if (auto it = face.images.find(key); it != face.images.end()) return it->second;
    if (fonts.image_bytes > k_image_budget) {
        for (auto& f : fonts.faces) f->images.clear();
        fonts.image_bytes = 0;
    }
    GlyphImage g = glyph_image(fonts, face, gid, size);
    face.images[key] = g;
    return g;
}

// [SECTION] Shaping and line breaking

// Decodes UTF-8, turning every invalid sequence into U+FFFD.
std::u32string decode_utf8(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        char32_t cp = len == 1 ? b : len == 2 ? b & 0x1f : len == 3 ? b & 0x0f : b & 0x07;
        bool ok = len > 0 && i + len <= s.size();
        for (int k = 1; ok && k < len; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            if ((c >> 6) != 2) ok = false;
            cp = (cp << 6) | (c & 0x3f);
        }
        if (ok) {
            const char32_t min[] = {0, 0, 0x80, 0x800, 0x10000};
            if (cp < min[len] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) ok = false;
        }
        if (!ok) {
            out.push_back(0xfffd);
            ++i;
            continue;
        }
        out.push_back(cp);
        i += len;
    }
    return out;
}

bool is_space(char32_t cp) {
    return cp == ' ' || cp == '\t' || u_isUWhiteSpace(static_cast<UChar32>(cp));
}

// Marks, joiners and variation selectors stay in their base's font.
bool joins_previous(char32_t cp) {
    const auto t = u_charType(static_cast<UChar32>(cp));
    return t == U_NON_SPACING_MARK || t == U_ENCLOSING_MARK || t == U_COMBINING_SPACING_MARK ||
           cp == 0x200d || (cp >= 0xfe00 && cp <= 0xfe0f) || (cp >= 0xe0100 && cp <= 0xe01ef) ||
           (cp >= 0x1f3fb && cp <= 0x1f3ff);
}

// One shaped glyph of a paragraph, in the run's visual order.
struct ShapedGlyph {
    std::uint32_t gid;
    int face;
    std::uint32_t cluster;  // code point index in the paragraph
    float advance, dx, dy;  // pixels
};

struct Shaped {
    std::vector<ShapedGlyph> glyphs;
    std::vector<float> cp_advance;  // advance attributed to each code point
};

Shaped shape_paragraph(Fonts& fonts, const std::u32string& para, int primary, float size) {
    Shaped out;
    out.cp_advance.assign(para.size(), 0);
    if (para.empty()) return out;
    // Faces per code point, then runs of one face.
    std::vector<int> face_of(para.size(), primary);
    Face& prim = *fonts.faces[primary];
    for (std::size_t i = 0; i < para.size(); ++i) {
        const char32_t cp = para[i];
        if (i > 0 && joins_previous(cp)) {
            face_of[i] = face_of[i - 1];
            continue;
        }
        if (is_space(cp) || has_glyph(fonts, prim, cp)) continue;
        const int fb = fallback_face(fonts, cp, primary);
        if (fb >= 0) face_of[i] = fb;
    }
    hb_buffer_t* buf = hb_buffer_create();
    std::size_t start = 0;
    while (start < para.size()) {
        std::size_t end = start + 1;
        while (end < para.size() && face_of[end] == face_of[start]) ++end;
        Face& face = *fonts.faces[face_of[start]];
        if (open_face(fonts, face)) {
            hb_buffer_clear_contents(buf);
            hb_buffer_add_utf32(buf, reinterpret_cast<const std::uint32_t*>(para.data()),
                                static_cast<int>(para.size()), static_cast<unsigned>(start),
                                static_cast<int>(end - start));
            hb_buffer_set_language(buf, fonts.language);
            hb_buffer_guess_segment_properties(buf);
            hb_shape(face.hb, buf, nullptr, 0);
            unsigned n = 0;
            const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &n);
            const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &n);
            const float k = size / face.upem;
            for (unsigned g = 0; g < n; ++g) {
                ShapedGlyph sg{info[g].codepoint,    face_of[start],      info[g].cluster,
                               pos[g].x_advance * k, pos[g].x_offset * k, pos[g].y_offset * k};
                out.glyphs.push_back(sg);
                if (sg.cluster < out.cp_advance.size()) out.cp_advance[sg.cluster] += sg.advance;
            }
        }
        start = end;
    }
    hb_buffer_destroy(buf);
    return out;
}

// Break opportunities (code point indices, ascending, ending at the size)
// of a paragraph by the Unicode line breaking rules.
std::vector<std::size_t> line_breaks(const std::u32string& para, const std::string& locale) {
    std::vector<std::size_t> out;
    std::vector<UChar> u16;
    std::vector<std::size_t> cp_at;  // UTF-16 index → code point index
    for (std::size_t i = 0; i < para.size(); ++i) {
        const char32_t cp = para[i];
        if (cp >= 0x10000) {
            u16.push_back(static_cast<UChar>(0xd800 + ((cp - 0x10000) >> 10)));
            cp_at.push_back(i);
            u16.push_back(static_cast<UChar>(0xdc00 + ((cp - 0x10000) & 0x3ff)));
        } else {
            u16.push_back(static_cast<UChar>(cp));
        }
        cp_at.push_back(i);
    }
    cp_at.push_back(para.size());
    UErrorCode status = U_ZERO_ERROR;
    UBreakIterator* it =
        ubrk_open(UBRK_LINE, locale.c_str(), u16.data(), static_cast<int32_t>(u16.size()), &status);
    if (U_FAILURE(status) || !it) {
        out.push_back(para.size());
        return out;
    }
    for (int32_t b = ubrk_next(it); b != UBRK_DONE; b = ubrk_next(it))
        if (b > 0) out.push_back(cp_at[static_cast<std::size_t>(b)]);
    ubrk_close(it);
    if (out.empty() || out.back() != para.size()) out.push_back(para.size());
    return out;
}

// A laid-out line: code points [begin, end) and its visible width.
struct Line {
    std::size_t begin, end;
    float width;
};

std::vector<Line> break_lines(const std::u32string& para, const Shaped& shaped,
                              const std::vector<std::size_t>& breaks, std::optional<float> wrap) {
    std::vector<Line> lines;
    auto visible_width = [&](std::size_t b, std::size_t e) {
        while (e > b && is_space(para[e - 1])) --e;
        float w = 0;
        for (std::size_t i = b; i < e; ++i) w += shaped.cp_advance[i];
        return w;
    };
    if (!wrap) {
        lines.push_back({0, para.size(), visible_width(0, para.size())});
        return lines;
    }
    const float limit = *wrap;
    std::size_t line_begin = 0, seg_begin = 0;
    for (std::size_t brk : breaks) {
        const std::size_t seg_end = brk;
        if (seg_end <= seg_begin) continue;
        if (visible_width(line_begin, seg_end) <= limit) {
            seg_begin = seg_end;
            continue;
        }
        // The segment does not fit: end the line before it.
        if (seg_begin > line_begin) {
            lines.push_back({line_begin, seg_begin, visible_width(line_begin, seg_begin)});
            line_begin = seg_begin;
        }
        // Still too wide on a line of its own: break inside it, between
        // clusters, keeping at least one on each line.
        while (visible_width(line_begin, seg_end) > limit) {
            std::size_t cut = line_begin;
            float w = 0;
            while (cut < seg_end) {
                std::size_t next = cut + 1;
                while (next < seg_end && shaped.cp_advance[next] == 0 && !is_space(para[next]))
                    ++next;
                float add = 0;
                for (std::size_t i = cut; i < next; ++i) add += shaped.cp_advance[i];
                if (cut > line_begin && w + add > limit && !is_space(para[cut])) break;
                w += add;
                cut = next;
            }
            if (cut >= seg_end) break;
            lines.push_back({line_begin, cut, visible_width(line_begin, cut)});
            line_begin = cut;
        }
        seg_begin = seg_end;
    }
    lines.push_back({line_begin, para.size(), visible_width(line_begin, para.size())});
    return lines;
}

struct ResolvedFont {
    int face;
    float size, line_height;
};

std::string generic_family(std::string_view family) {
    const std::string lower = ascii_lower(family);
    if (lower.empty() || lower == "sans-serif" || lower == "system-ui") return "Inter";
    if (lower == "serif") return "Times New Roman";
    if (lower == "cursive") return "Comic Sans MS";
    if (lower == "fantasy") return "Impact";
    if (lower == "monospace") return "Courier New";
    return std::string(family);
}

std::shared_ptr<TextLayout> build_layout(Fonts& fonts, std::string_view text,
                                         const TextStyle& style, std::optional<float> width) {
    auto out = std::make_shared<TextLayout>();
    const float size = clamp_nan(style.font.size, 1.0f, 2000.0f);
    const float spacing = clamp_nan(style.line_spacing, 0.5f, 4.0f);
    const float line_height = 1.25f * size * spacing;
    std::optional<float> wrap;
    if (width) wrap = std::fmax(*width, size);
    const int primary = match_family(fonts, generic_family(style.font.family),
                                     style.font.bold ? 700 : 400, style.font.italic);
    const Face& prim = *fonts.faces[primary];
    const float ascent = prim.ascender * size, descent = prim.descender * size;

    std::u32string all = decode_utf8(text.empty() ? std::string_view(" ") : text);
    std::vector<std::u32string> paragraphs(1);
    for (char32_t cp : all) {
        if (cp == '\n') {
            paragraphs.emplace_back();
            continue;
        }
        if (cp == '\r') continue;
        paragraphs.back().push_back(cp);
    }

    struct Placed {
        std::uint32_t gid;
        int face;
        float x, y, advance;
    };
    struct OutLine {
        std::vector<Placed> glyphs;
        float width = 0, top = 0, baseline = 0;
    };
    std::vector<OutLine> lines;
    for (const auto& para : paragraphs) {
        const Shaped shaped = shape_paragraph(fonts, para, primary, size);
        const auto breaks =
            wrap ? line_breaks(para, fonts.locale) : std::vector<std::size_t>{para.size()};
        const auto broken = break_lines(para, shaped, breaks, wrap);
        for (std::size_t li = 0; li < broken.size(); ++li) {
            const Line& l = broken[li];
            OutLine ol;
            ol.width = l.width;
            ol.top = static_cast<float>(lines.size()) * line_height;
            ol.baseline = ol.top + (line_height - (ascent + descent)) / 2 + ascent;
            // Spaces where a line wraps take no room.
            std::size_t end = l.end;
            if (li + 1 < broken.size())
                while (end > l.begin && is_space(para[end - 1])) --end;
            float pen = 0;
            for (const ShapedGlyph& g : shaped.glyphs) {
                if (g.cluster < l.begin || g.cluster >= end) continue;
                ol.glyphs.push_back({g.gid, g.face, pen + g.dx, g.dy, g.advance});
                pen += g.advance;
            }
            lines.push_back(std::move(ol));
        }
    }

    float align_width = 0;
    for (const auto& l : lines) align_width = std::max(align_width, l.width);
    if (wrap && std::isfinite(*wrap)) align_width = *wrap;

    const float thickness = std::max(size / 14.0f, 1.0f);
    Path outline;
    for (const auto& l : lines) {
        float shift = 0;
        switch (style.align) {
            case HAlign::left:
                break;
            case HAlign::center:
                shift = (align_width - l.width) / 2;
                break;
            case HAlign::right:
                shift = align_width - l.width;
                break;
        }
        float min_x = INFINITY, max_x = -INFINITY;
        for (const Placed& g : l.glyphs) {
            Face& face = *fonts.faces[g.face];
            const float ox = shift + g.x, oy = l.baseline - g.y;
            min_x = std::min(min_x, shift + g.x);
            max_x = std::max(max_x, shift + g.x + g.advance);
            if (auto ol = glyph_outline(face, g.gid)) {
                const float k = size / face.upem;
                std::size_t pi = 0;
                for (Path::Verb v : ol->verbs) {
                    auto next = [&] {
                        const Point p = ol->points[pi++];
                        return Point{ox + p.x * k, oy - p.y * k};
                    };
                    switch (v) {
                        case Path::Verb::move:
                            outline.move_to(next());
                            break;
                        case Path::Verb::line:
                            outline.line_to(next());
                            break;
                        case Path::Verb::quad: {
                            const Point c = next();
                            outline.quad_to(c, next());
                            break;
                        }
                        case Path::Verb::cubic: {
                            const Point c1 = next(), c2 = next();
                            outline.cubic_to(c1, c2, next());
                            break;
                        }
                        case Path::Verb::close:
                            outline.close();
                            break;
                    }
                }
                continue;
            }
            if (face.scalable && !FT_HAS_COLOR(face.ft)) continue;  // an empty glyph (a space)
            const GlyphImage img = cached_glyph_image(fonts, face, g.gid, size);
            if (!img.pixmap) continue;
            out->shapes.push_back({img.color ? GlyphShape::Kind::color : GlyphShape::Kind::coverage,
                                   img.pixmap, ox + img.left, oy - img.top});
        }
        if (!l.glyphs.empty() && max_x > min_x) {
            auto bar = [&](float top) {
                const Decoration d{min_x, top, max_x, top + thickness};
                if (std::isfinite(d.left) && std::isfinite(d.top) && std::isfinite(d.right) &&
                    std::isfinite(d.bottom))
                    out->decorations.push_back(d);
            };
            if (style.font.underline) bar(l.baseline + 0.12f * size);
            if (style.font.strikethrough) bar(l.baseline - 0.3f * size);
        }
        out->lines.push_back({l.top, line_height});
        out->width = std::max(out->width, l.width);
        out->height = std::max(out->height, l.top + line_height);
    }
    if (out->lines.empty()) out->height = line_height;
    if (!outline.empty()) out->outline = std::move(outline);
    return out;
}

// [SECTION] Layout cache

struct LayoutKey {
    std::string text;
    std::string family;
    std::uint32_t size;
    bool bold, italic, underline, strikethrough;
    std::uint32_t line_spacing;
    HAlign align;
    std::optional<std::uint32_t> width;
    bool operator==(const LayoutKey&) const = default;
};

struct LayoutKeyHash {
    std::size_t operator()(const LayoutKey& k) const {
        std::size_t h = std::hash<std::string>{}(k.text);
        auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
        mix(std::hash<std::string>{}(k.family));
        mix(k.size);
        mix((k.bold ? 1u : 0u) | (k.italic ? 2u : 0u) | (k.underline ? 4u : 0u) |
            (k.strikethrough ? 8u : 0u));
        mix(k.line_spacing);
        mix(static_cast<std::size_t>(k.align));
        mix(k.width ? *k.width + 1ull : 0ull);
        return h;
    }
};

struct LayoutCache {
    std::mutex mutex;
    std::unordered_map<LayoutKey, std::shared_ptr<const TextLayout>, LayoutKeyHash> map;
};

LayoutCache& layout_cache() {
    static LayoutCache c;
    return c;
}

constexpr std::size_t k_layout_cache_limit = 513;

}  // namespace

std::string locale_from_lang(const char* lang) {
    if (!lang) return "en-US";
    std::string_view v(lang);
    // Not valid text counts as absent.
    for (char32_t cp : decode_utf8(v))
        if (cp == 0xfffd) return "en-US";
    v = v.substr(0, v.find('.'));
    std::string out(v);
    std::replace(out.begin(), out.end(), '_', '-');
    if (out.empty() || out == "C" || out == "POSIX") return "en-US";
    return out;
}

std::shared_ptr<const TextLayout> layout(std::string_view text, const TextStyle& style,
                                         std::optional<float> width) {
    LayoutKey key{std::string(text),
                  style.font.family,
                  std::bit_cast<std::uint32_t>(style.font.size),
                  style.font.bold,
                  style.font.italic,
                  style.font.underline,
                  style.font.strikethrough,
                  std::bit_cast<std::uint32_t>(style.line_spacing),
                  style.align,
                  std::nullopt};
    std::optional<float> wrap;
    if (width) {
        wrap = std::fmax(*width, 1.0f);
        key.width = std::bit_cast<std::uint32_t>(*wrap);
    }
    LayoutCache& cache = layout_cache();
    {
        std::lock_guard lock(cache.mutex);
        if (auto it = cache.map.find(key); it != cache.map.end()) return it->second;
    }
    std::shared_ptr<const TextLayout> built;
    {
        FontsGlobal& g = fonts_global();
        std::lock_guard lock(g.mutex);
        built = build_layout(locked_fonts(g), text, style, wrap);
    }
    std::lock_guard lock(cache.mutex);
    if (cache.map.size() >= k_layout_cache_limit) cache.map.clear();
    cache.map[std::move(key)] = built;
    return built;
}

std::size_t layout_cache_size() {
    LayoutCache& cache = layout_cache();
    std::lock_guard lock(cache.mutex);
    return cache.map.size();
}

std::vector<std::string> font_families() {
    FontsGlobal& g = fonts_global();
    std::lock_guard lock(g.mutex);
    std::vector<std::string> out;
    for (const auto& f : locked_fonts(g).faces) out.push_back(f->family);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

void warm_up() {
    FontsGlobal& g = fonts_global();
    std::lock_guard lock(g.mutex);
    locked_fonts(g);
}

// [SECTION] Drawing

namespace {

std::uint8_t scaled_alpha(float opacity, std::uint8_t a) {
    return static_cast<std::uint8_t>(std::clamp(saturate_round<int>(opacity * a), 0, 255));
}

}  // namespace

void draw_layout(Pixmap& target, const TextLayout& layout, const Affine& base, Color color,
                 const std::optional<Stroke>& outline, float x, float y, float opacity) {
    const Affine t = Affine::translate(x, y).then(base);
    const float a_o = clamp_nan(opacity, 0.0f, 1.0f);
    DrawOptions options;
    options.transform = t;
    if (outline && outline->width > 0 && layout.outline) {
        Color oc = outline->color;
        oc.a = scaled_alpha(a_o, oc.a);
        StrokeStyle st;
        st.width = 2 * outline->width;  // half of it lies under the fill
        st.cap = LineCap::butt;
        st.join = LineJoin::round;
        stroke_path(target, *layout.outline, solid_paint(oc), st, options);
    }
    Color tc = color;
    tc.a = scaled_alpha(a_o, color.a);
    const RasterPaint text_paint = solid_paint(tc);
    if (layout.outline) fill_path(target, *layout.outline, text_paint, options);
    if (!layout.decorations.empty()) {
        Path bars;
        for (const Decoration& d : layout.decorations)
            bars.add_rect({d.left, d.top, d.right - d.left, d.bottom - d.top});
        fill_path(target, bars, text_paint, options);
    }
    for (const GlyphShape& s : layout.shapes) {
        if (!s.pixmap) continue;
        const Affine at = Affine::translate(s.x, s.y).then(t);
        if (s.kind == GlyphShape::Kind::color) {
            draw_pixmap(target, *s.pixmap, at, opacity, Filter::bilinear);
            continue;
        }
        Pixmap tinted = *s.pixmap;
        for (std::uint32_t py = 0; py < tinted.height(); ++py)
            for (std::uint32_t px = 0; px < tinted.width(); ++px) {
                const std::uint32_t h = std::uint32_t{tc.a} * tinted.pixel(px, py).a / 255;
                auto ch = [h](std::uint8_t c) { return static_cast<std::uint8_t>(h * c / 255); };
                tinted.set_pixel(px, py,
                                 {ch(tc.r), ch(tc.g), ch(tc.b), static_cast<std::uint8_t>(h)});
            }
        draw_pixmap(target, tinted, at, 1, Filter::nearest);
    }
}

std::optional<Pixmap> render_label(std::string_view text, const TextStyle& style) {
    const auto l = layout(text, style, std::nullopt);
    const auto w =
        std::uint64_t{std::max<std::uint32_t>(saturate_ceil<std::uint32_t>(l->width), 1)} + 2;
    const auto h =
        std::uint64_t{std::max<std::uint32_t>(saturate_ceil<std::uint32_t>(l->height), 1)} + 2;
    if (w > limits::k_max_pixmap_width || h > 0xffffffffu) return std::nullopt;
    auto pm = Pixmap::create(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
    if (!pm) return std::nullopt;
    draw_layout(*pm, *l, Affine{}, style.color, style.outline, 1, 1, 1);
    return std::move(*pm);
}

}  // namespace qy::core::render::text

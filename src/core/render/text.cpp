/*
 * Turns styled text into positioned glyphs and paints them into pixmaps. A layout request is
 * answered from a cache or built: the text is decoded, split into paragraphs, shaped by HarfBuzz
 * in runs of one face, broken into lines with ICU, and resolved to outlines, bitmaps, bars and
 * caret stops. Painting goes through cached coverage masks when the map only scales and moves, and
 * through the outlines otherwise. All threads share one font store; its mutex covers the faces and
 * the FreeType and HarfBuzz calls on them, while fontconfig matching has a mutex of its own and
 * runs with the store unlocked.
 */
#include "core/render/text.hpp"

#include "core/basics/limits.hpp"
#include "core/basics/lru_cache.hpp"
#include "core/basics/numeric.hpp"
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
// [SECTION] Glyph coverage
// [SECTION] Drawing

namespace qy::core::render::text {

// Held by shared pointer from both the face's cache and the layouts that use it, and not changed
// once cached, so one outline serves every text size.
struct GlyphOutline {
    Path path;    // font units, y up
    Rect bounds;  // of its points
};

namespace {

// [SECTION] Font store

// A glyph's bitmap at `size` pixels and its offset (left, top above the
// baseline) in pixels; null when it has none.
struct GlyphImage {
    std::shared_ptr<const Pixmap> pixmap;
    // True when the pixels carry their own colours. False means all four channels hold the same
    // coverage value, which draw_layout tints with the text colour.
    bool color = false;
    // Already multiplied by the strike's scale, so they fit the stored pixmap and not FreeType's
    // unscaled bitmap.
    float left = 0, top = 0;
};

// A face is listed first and opened on first use. The fields down to `index` are set when the
// store is built; the rest are filled by open_face and the glyph caches, under the store lock.
struct Face {
    std::string family;              // first family name
    std::vector<std::string> names;  // every family name, ASCII lower case
    int weight = 400;
    bool italic = false;
    std::span<const std::uint8_t> memory;  // embedded faces
    std::string path;                      // system faces
    // Two numbers in one: the low 16 bits pick the face within the file, the high 16 bits a named
    // instance of a variable font, counted from 1, with 0 for none.
    int index = 0;

    // Set before the attempt, so a file that fails to open is tried once; `usable` tells whether
    // the attempt succeeded.
    bool opened = false;
    bool usable = false;
    FT_Face ft = nullptr;
    hb_font_t* hb = nullptr;
    // Units per em, also given to HarfBuzz as its scale. Positions therefore come back in font
    // units, and size / upem turns them into pixels: at 16 px and 2048 units, one unit is 1/128
    // px.
    float upem = 1000;
    // These defaults stay when the font lacks usable horizontal metrics.
    float ascender = 0.9f, descender = 0.25f;  // in em, descender positive
    bool scalable = true;
    // Keyed by glyph id. A null entry records that the glyph has no outline, so it is not loaded
    // again. These entries are not counted in image_bytes and stay until the store goes.
    std::unordered_map<std::uint32_t, std::shared_ptr<const GlyphOutline>> outlines;
    std::unordered_map<std::uint64_t, GlyphImage> images;  // by glyph and size
};

// Owns the library handles and the faces. `faces`, `by_file`, `system` and the locale are fixed
// after build_fonts; the lookup maps, the byte count and the insides of the faces go on changing
// and need the store lock.
struct Fonts {
    FT_Library ft = nullptr;
    // Our own fontconfig configuration: fontconfig's implicit default one is
    // never freed.
    FcConfig* fc = nullptr;
    // The first four are the embedded faces in the order regular, bold, italic, bold italic;
    // match_family and known_fallback index them directly. Other code keeps plain positions in
    // this list, so it must not be reordered.
    std::vector<std::unique_ptr<Face>> faces;
    // From (path, face index) to the position in `faces`, which is how a fontconfig answer becomes
    // a face number. Embedded faces have no path and are not in it.
    std::map<std::pair<std::string, int>, std::size_t> by_file;
    // While this is false fontconfig is not asked at all, and characters the embedded faces lack
    // stay in the primary face.
    bool system = false;
    std::string locale;
    hb_language_t language = HB_LANGUAGE_INVALID;
    // The −1 entries matter as much as the others: they keep a character that no face covers from
    // going to fontconfig each time it is shaped.
    std::unordered_map<char32_t, int> fallback;  // code point → face, −1 for none
    std::map<std::string, int> family_match;     // resolved family queries
    // Bytes of the pixmaps in all faces' `images` together, reset to 0 when those are cleared.
    std::size_t image_bytes = 0;

    // A copy would free the same handles twice, hence no copying.
    Fonts() = default;
    Fonts(const Fonts&) = delete;
    Fonts& operator=(const Fonts&) = delete;
    // HarfBuzz fonts and FreeType faces must go before the library: FT_Done_FreeType also destroys
    // the faces still open, and releasing them afterwards would touch freed memory.
    ~Fonts() {
        for (auto& f : faces) {
            if (f->hb) hb_font_destroy(f->hb);
            if (f->ft) FT_Done_Face(f->ft);
        }
        if (ft) FT_Done_FreeType(ft);
        if (fc) FcConfigDestroy(fc);
    }
};

// Changes A to Z only and does not depend on the C locale. The bytes of a multi-byte UTF-8
// character pass through unchanged, so names outside ASCII are compared with their case.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Glyph bitmaps are bounded by bytes (large colour glyphs add up); the
// store clears them whole, as the layout cache does.
constexpr std::size_t k_image_budget = 64u << 20;

// Lists the installed fonts without opening their files. The empty pattern matches every font in
// the configuration, and the object set names the properties to bring back.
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
        // The strings belong to the font set, so they are copied before FcFontSetDestroy.
        face->path = reinterpret_cast<const char*>(file);
        FcPatternGetInteger(p, FC_INDEX, 0, &face->index);
        FcChar8* fam = nullptr;
        // A font can carry its family name in several languages. The first becomes the display
        // name; all of them can be matched.
        for (int n = 0; FcPatternGetString(p, FC_FAMILY, n, &fam) == FcResultMatch; ++n) {
            if (n == 0) face->family = reinterpret_cast<const char*>(fam);
            face->names.push_back(ascii_lower(reinterpret_cast<const char*>(fam)));
        }
        if (face->family.empty()) continue;
        // A property that is absent or not a plain number leaves these defaults in place, so such
        // a font counts as upright regular.
        int weight = FC_WEIGHT_REGULAR, slant = FC_SLANT_ROMAN;
        FcPatternGetInteger(p, FC_WEIGHT, 0, &weight);
        FcPatternGetInteger(p, FC_SLANT, 0, &slant);
        // Fontconfig has a weight scale of its own, where regular is 80 and bold 200; this maps
        // them to 400 and 700, the scale used for the embedded faces and in requests.
        face->weight = FcWeightToOpenType(weight);
        // Oblique counts as italic too.
        face->italic = slant != FC_SLANT_ROMAN;
        const auto key = std::make_pair(face->path, face->index);
        // A file and index listed twice keeps its first entry, as by_file can name only one
        // position.
        if (fonts.by_file.count(key)) continue;
        // The size before push_back is the position the face is about to take, so this line has to
        // come first.
        fonts.by_file[key] = fonts.faces.size();
        fonts.faces.push_back(std::move(face));
    }
    FcFontSetDestroy(set);
}

// Runs once, under the store lock, from locked_fonts. The embedded faces are added before the
// system ones so that they hold positions 0 to 3.
std::unique_ptr<Fonts> build_fonts() {
    auto fonts = std::make_unique<Fonts>();
    FT_Init_FreeType(&fonts->ft);
    struct Embedded {
        std::span<const std::uint8_t> (*bytes)();
        int weight;
        bool italic;
    };
    // The order is a contract: match_family computes a position as 1 for bold plus 2 for italic.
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
        // Only a view of the bytes is kept, and FreeType and HarfBuzz later read through it
        // without copying, so the data must live as long as the store.
        face->memory = e.bytes();
        fonts->faces.push_back(std::move(face));
    }
    // Only the variable's presence counts; an empty value turns the system fonts off as well.
    fonts->system = std::getenv("QUILLOTYPE_NO_SYSTEM_FONTS") == nullptr;
    if (fonts->system) {
        fonts->fc = FcInitLoadConfigAndFonts();
        if (fonts->fc) add_system_fonts(*fonts);
    }
    fonts->locale = locale_from_lang(std::getenv("LANG"));
    fonts->language = hb_language_from_string(fonts->locale.c_str(), -1);
    return fonts;
}

// Opens the face in both FreeType and HarfBuzz on the first call and returns the remembered
// outcome on later ones. Needs the store lock. If only the HarfBuzz part fails, `ft` stays open
// for ~Fonts to release while `usable` stays false.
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
        // ~Fonts and glyph_image both test this pointer.
        face.ft = nullptr;
        return false;
    }
    hb_blob_t* blob = face.memory.empty()
                          ? hb_blob_create_from_file_or_fail(face.path.c_str())
                          : hb_blob_create(reinterpret_cast<const char*>(face.memory.data()),
                                           static_cast<unsigned>(face.memory.size()),
                                           HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    if (!blob) return false;
    // HarfBuzz wants the face number alone here, while FreeType was given the whole packed index
    // and splits it itself.
    hb_face_t* hface = hb_face_create(blob, static_cast<unsigned>(face.index) & 0xffff);
    // The face keeps its own reference to the blob, and the font one to the face, so the local
    // references can be dropped at once. ~Fonts then has only the font to destroy.
    hb_blob_destroy(blob);
    const unsigned upem = hb_face_get_upem(hface);
    face.hb = hb_font_create(hface);
    hb_face_destroy(hface);
    // An index of 0x00030001 means face 1 with instance 3. HarfBuzz counts instances from 0, so it
    // is given 2.
    if (const unsigned instance = static_cast<unsigned>(face.index) >> 16; instance > 0)
        hb_font_set_var_named_instance(face.hb, instance - 1);
    // The 1000 guards the divisions by upem here and in later scaling.
    face.upem = static_cast<float>(upem ? upem : 1000);
    hb_font_set_scale(face.hb, static_cast<int>(face.upem), static_cast<int>(face.upem));
    hb_position_t asc = 0, desc = 0;
    // The two metrics are taken together or not at all. The descender usually comes as a negative
    // number: −512 at 2048 units per em is stored as 0.25.
    if (hb_ot_metrics_get_position(face.hb, HB_OT_METRICS_TAG_HORIZONTAL_ASCENDER, &asc) &&
        hb_ot_metrics_get_position(face.hb, HB_OT_METRICS_TAG_HORIZONTAL_DESCENDER, &desc) &&
        asc > 0) {
        face.ascender = static_cast<float>(asc) / face.upem;
        face.descender = std::fabs(static_cast<float>(desc)) / face.upem;
    }
    // False for faces that hold only bitmap strikes; their glyphs go through glyph_image instead
    // of glyph_outline.
    face.scalable = FT_IS_SCALABLE(face.ft);
    face.usable = true;
    return true;
}

// Opens the face as a side effect, so the first question about a face reads its file. Glyph 0 is
// the font's missing-glyph box and counts as not having the character. Needs the store lock.
bool has_glyph(Fonts& fonts, Face& face, char32_t cp) {
    if (!open_face(fonts, face)) return false;
    hb_codepoint_t g = 0;
    return hb_font_get_nominal_glyph(face.hb, cp, &g) && g != 0;
}

struct FontsGlobal {
    // The store: its faces, their caches and every FreeType and HarfBuzz
    // call on them.
    std::mutex mutex;
    // Fontconfig queries, apart so that shaping in other threads goes on.
    std::mutex fc_mutex;
    // Set once and not replaced afterwards, which the reference returned by store() relies on.
    std::unique_ptr<Fonts> fonts;
};

FontsGlobal& fonts_global() {
    static FontsGlobal g;
    return g;
}

// The store, built by whichever thread locks it first.
Fonts& locked_fonts(FontsGlobal& g) {
    // The caller must hold g.mutex, otherwise two threads could both find the pointer null and
    // build the store twice.
    if (!g.fonts) g.fonts = build_fonts();
    return *g.fonts;
}

// The store, built if need be; its address never changes afterwards, and
// its face list is fixed once built.
Fonts& store() {
    FontsGlobal& g = fonts_global();
    std::lock_guard lock(g.mutex);
    return locked_fonts(g);
}

// The file and face index fontconfig picks for a pattern; absent when none.
std::optional<std::pair<std::string, int>> fc_match(Fonts& fonts, FcPattern* p) {
    // Call this without the store lock, so that a slow match does not hold up other threads'
    // shaping. The pattern is extended in place and stays the caller's to destroy.
    std::lock_guard lock(fonts_global().fc_mutex);
    // FcFontMatch expects both substitutions to have been made first: the configuration's rules,
    // then defaults for what is still unset.
    FcConfigSubstitute(fonts.fc, p, FcMatchPattern);
    FcDefaultSubstitute(p);
    FcResult r;
    std::optional<std::pair<std::string, int>> out;
    if (FcPattern* m = FcFontMatch(fonts.fc, p, &r)) {
        FcChar8* file = nullptr;
        int index = 0;
        // `file` points into the match result, so it is copied into the pair before that is
        // destroyed.
        if (FcPatternGetString(m, FC_FILE, 0, &file) == FcResultMatch && file) {
            FcPatternGetInteger(m, FC_INDEX, 0, &index);
            out.emplace(reinterpret_cast<const char*>(file), index);
        }
        FcPatternDestroy(m);
    }
    return out;
}

// The face of a family name, closest in weight and slant: exact names
// first, then what fontconfig substitutes, then the embedded sans.
int match_family(Fonts& fonts, std::string_view name, int weight, bool italic) {
    // The result is a valid position in `faces` in every case. The work is split into two locked
    // stretches with the fontconfig query between them, so two threads may resolve the same key at
    // the same time; each then stores its own answer.
    FontsGlobal& g = fonts_global();
    const std::string lower = ascii_lower(name);
    // The separator keeps the parts apart: without it, "font1" at 400 and "font" at 1400 would
    // share a key.
    const std::string key = fmt::format("{}\x1f{}\x1f{}", lower, weight, italic);
    int found = -1;
    {
        std::lock_guard lock(g.mutex);
        if (auto it = fonts.family_match.find(key); it != fonts.family_match.end())
            return it->second;
        int best_score = 0;
        for (std::size_t i = 0; i < fonts.faces.size(); ++i) {
            const Face& f = *fonts.faces[i];
            if (std::find(f.names.begin(), f.names.end(), lower) == f.names.end()) continue;
            // A wrong slant costs more than a wrong weight: for bold upright, a 400 upright face
            // scores 300 and a 700 italic one 1000. On equal scores the earlier face wins, so the
            // embedded Inter comes before an installed one.
            const int score = std::abs(f.weight - weight) + (f.italic != italic ? 1000 : 0);
            if (found < 0 || score < best_score) found = static_cast<int>(i), best_score = score;
        }
        // When the best match cannot be opened the search goes on to fontconfig, not to the second
        // best.
        if (found >= 0 && !open_face(fonts, *fonts.faces[found])) found = -1;
    }
    std::optional<std::pair<std::string, int>> file;
    if (found < 0 && fonts.system && !name.empty()) {
        FcPattern* p = FcPatternCreate();
        const std::string n(name);
        FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>(n.c_str()));
        FcPatternAddInteger(p, FC_WEIGHT, FcWeightFromOpenType(weight));
        FcPatternAddInteger(p, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
        file = fc_match(fonts, p);
        FcPatternDestroy(p);
    }
    std::lock_guard lock(g.mutex);
    // Fontconfig's answer counts only if that file was listed when the store was built and can be
    // opened.
    if (file) {
        auto it = fonts.by_file.find(*file);
        if (it != fonts.by_file.end() && open_face(fonts, *fonts.faces[it->second]))
            found = static_cast<int>(it->second);
    }
    if (found < 0) {
        // The embedded faces are the first four.
        found = (weight >= 600 ? 1 : 0) + (italic ? 2 : 0);
        // Opened here although the result is not used, because build_layout reads the face's
        // metrics straight after.
        open_face(fonts, *fonts.faces[found]);
    }
    // Substitutes are remembered like exact matches, so an unknown family costs one fontconfig
    // query and not one per layout.
    fonts.family_match[key] = found;
    return found;
}

// The face for `cp` when the chosen face lacks it, from what the store
// knows: an embedded face that has it, or an earlier fontconfig answer.
// Absent when fontconfig must be asked. Under the store lock.
std::optional<int> known_fallback(Fonts& fonts, char32_t cp, int primary) {
    // The primary is skipped because the caller has already found that it lacks the character.
    for (int i = 0; i < 4; ++i)
        if (i != primary && has_glyph(fonts, *fonts.faces[i], cp)) return i;
    // Returns −1 and not an absent value: the answer is final, and fontconfig must not be asked.
    if (!fonts.system) return -1;
    if (auto it = fonts.fallback.find(cp); it != fonts.fallback.end()) return it->second;
    return std::nullopt;
}

// What fontconfig finds for the character (no store lock held).
std::optional<std::pair<std::string, int>> query_fallback(Fonts& fonts, char32_t cp) {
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
    auto out = fc_match(fonts, p);
    FcPatternDestroy(p);
    FcCharSetDestroy(cs);
    return out;
}

// Records fontconfig's answer for `cp` (under the store lock).
int settle_fallback(Fonts& fonts, char32_t cp,
                    const std::optional<std::pair<std::string, int>>& file) {
    int found = -1;
    if (file) {
        auto it = fonts.by_file.find(*file);
        // Fontconfig returns its closest font even when none has the character, so the glyph is
        // looked up before the face is accepted.
        if (it != fonts.by_file.end() && has_glyph(fonts, *fonts.faces[it->second], cp))
            found = static_cast<int>(it->second);
    }
    fonts.fallback[cp] = found;
    return found;
}

// [SECTION] Glyphs

struct Decompose {
    // The state that FreeType's outline callbacks receive through their untyped pointer. The path
    // belongs to the caller.
    Path* out;
    // FreeType reports where a contour starts but not where it ends, so an open one is closed at
    // the next start or after the last callback.
    bool open = false;
};

// The outlines are loaded unscaled, so the coordinates are whole font units and need no division
// by 64.
Point pt(const FT_Vector* v) { return {static_cast<float>(v->x), static_cast<float>(v->y)}; }

// Returns the glyph's outline in font units, or null for a blank or bitmap-only glyph, which
// build_layout takes as the cue to skip it or try glyph_image. Needs the store lock and an opened
// face; the glyph ids come from shaping, which uses opened faces only.
std::shared_ptr<const GlyphOutline> glyph_outline(Face& face, std::uint32_t gid) {
    if (auto it = face.outlines.find(gid); it != face.outlines.end()) return it->second;
    std::shared_ptr<GlyphOutline> result;
    // Loading unscaled and unhinted makes the outline independent of the text size, so it can be
    // cached by glyph id alone.
    if (face.scalable &&
        FT_Load_Glyph(face.ft, gid, FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING) ==
            0 &&
        face.ft->glyph->format == FT_GLYPH_FORMAT_OUTLINE && face.ft->glyph->outline.n_points > 0) {
        auto outline = std::make_shared<GlyphOutline>();
        Decompose d{&outline->path};
        FT_Outline_Funcs funcs{};
        funcs.move_to = [](const FT_Vector* to, void* u) {
            auto* d = static_cast<Decompose*>(u);
            if (d->open) d->out->close();
            d->out->move_to(pt(to));
            d->open = true;
            // Zero tells FreeType to go on; another value would abort the decomposition.
            return 0;
        };
        funcs.line_to = [](const FT_Vector* to, void* u) {
            static_cast<Decompose*>(u)->out->line_to(pt(to));
            return 0;
        };
        funcs.conic_to = [](const FT_Vector* c, const FT_Vector* to, void* u) {
            static_cast<Decompose*>(u)->out->quad_to(pt(c), pt(to));
            return 0;
        };
        funcs.cubic_to = [](const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to,
                            void* u) {
            static_cast<Decompose*>(u)->out->cubic_to(pt(c1), pt(c2), pt(to));
            return 0;
        };
        if (FT_Outline_Decompose(&face.ft->glyph->outline, &funcs, &d) == 0 &&
            !outline->path.empty()) {
            if (d.open) outline->path.close();
            outline->bounds = outline->path.bounds().value_or(Rect{});
            result = std::move(outline);
        }
    }
    face.outlines[gid] = result;
    return result;
}

// Renders one glyph into a pixmap of its own, leaving it null when the glyph is blank or a step
// fails. It changes the face's current FreeType size and glyph slot, so the store lock must be
// held until the bitmap has been copied.
GlyphImage glyph_image(Fonts& fonts, Face& face, std::uint32_t gid, float size) {
    GlyphImage out;
    if (!face.ft) return out;
    float scale = 1;
    if (FT_HAS_FIXED_SIZES(face.ft) && !face.scalable) {
        // Colour emoji fonts hold fixed strikes: take the nearest at or
        // above the size (else the largest) and scale it.
        int best = 0;
        // Strike sizes are in 64ths of a pixel. With strikes of 32, 64 and 128, size 50 picks 64
        // and size 200 picks 128.
        for (int i = 0; i < face.ft->num_fixed_sizes; ++i) {
            const float ppem = face.ft->available_sizes[i].y_ppem / 64.0f;
            const float bp = face.ft->available_sizes[best].y_ppem / 64.0f;
            const bool fits = ppem >= size, best_fits = bp >= size;
            if ((fits && (!best_fits || ppem < bp)) || (!fits && !best_fits && ppem > bp)) best = i;
        }
        if (FT_Select_Size(face.ft, best)) return out;
        const float ppem = face.ft->available_sizes[best].y_ppem / 64.0f;
        // Size 50 from a 64 strike gives 0.78125. The offsets and the pixmap below are both
        // reduced by it.
        scale = ppem > 0 ? size / ppem : 1;
    } else {
        // This path works at whole pixel sizes: 12.4 is rendered at 12 and not scaled afterwards.
        const auto px = static_cast<FT_UInt>(std::clamp(std::lround(size), 1L, 4000L));
        if (FT_Set_Pixel_Sizes(face.ft, 0, px)) return out;
    }
    if (FT_Load_Glyph(face.ft, gid, FT_LOAD_COLOR | FT_LOAD_RENDER)) return out;
    const FT_GlyphSlot slot = face.ft->glyph;
    const FT_Bitmap& bm = slot->bitmap;
    // A space has an empty bitmap and leaves here, with no pixmap.
    if (bm.width == 0 || bm.rows == 0 || bm.width > limits::k_max_pixmap_width) return out;
    auto made = Pixmap::create(bm.width, bm.rows);
    if (!made) return out;
    Pixmap pm = std::move(*made);
    for (unsigned y = 0; y < bm.rows; ++y) {
        // Rows lie `pitch` bytes apart, padding included, so the width cannot be used to step
        // between them. The pitch is signed, hence the signed multiplication.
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
                    // Coverage is stored as premultiplied white, with the same value in all
                    // channels, so draw_layout can read it from the alpha.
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
                    // One bit a pixel with the leftmost in the highest bit: pixel 10 is in byte 1,
                    // shifted down by 5.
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
        // The size is rounded to whole pixels, at least 1, and the picture is then stretched to
        // fill it exactly: 136 px at 0.45 is 61.2, so it becomes 61 wide and is drawn at 61/136.
        const auto w = std::max<std::uint32_t>(1, saturate_round<std::uint32_t>(bm.width * scale));
        const auto h = std::max<std::uint32_t>(1, saturate_round<std::uint32_t>(bm.rows * scale));
        auto scaled = Pixmap::create(w, h);
        if (!scaled) return out;
        draw_pixmap(*scaled, pm, Affine::scale(double(w) / bm.width, double(h) / bm.rows), 1,
                    Filter::Bilinear, Composite::Source);
        pm = std::move(*scaled);
    }
    // Counted after scaling, since this is the pixmap that stays in memory.
    fonts.image_bytes += pm.byte_size();
    out.pixmap = std::make_shared<const Pixmap>(std::move(pm));
    return out;
}

// Needs the store lock. The key holds the glyph id in its upper half and the float's bits in the
// lower: glyph 5 at 16 px is 0x0000000541800000.
GlyphImage cached_glyph_image(Fonts& fonts, Face& face, std::uint32_t gid, float size) {
    const std::uint64_t key = (std::uint64_t{gid} << 32) | std::bit_cast<std::uint32_t>(size);
    if (auto it = face.images.find(key); it != face.images.end()) return it->second;
    // Tested before the new bitmap is made, so the total can pass the budget by the last one
    // added. Layouts hold their pixmaps by shared pointer and keep them when the caches are
    // cleared.
    if (fonts.image_bytes > k_image_budget) {
        for (auto& f : fonts.faces) f->images.clear();
        fonts.image_bytes = 0;
    }
    GlyphImage g = glyph_image(fonts, face, gid, size);
    // Stored even when the pixmap is null, so a blank glyph is not rendered again.
    face.images[key] = g;
    return g;
}

// [SECTION] Shaping and line breaking

// Decodes UTF-8, turning every invalid sequence into U+FFFD.
std::u32string decode_utf8(std::string_view s, std::vector<std::uint32_t>* offsets = nullptr) {
    // `offsets`, when given, receives the byte position of each code point produced, U+FFFD
    // included, so it grows by exactly the length of the result.
    std::u32string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        if (offsets) offsets->push_back(static_cast<std::uint32_t>(i));
        const auto b = static_cast<unsigned char>(s[i]);
        // The lead byte gives the length: 0xE2 starts a sequence of three. Stray continuation
        // bytes and 0xF8 and above give 0, which is invalid.
        int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        char32_t cp = len == 1 ? b : len == 2 ? b & 0x1f : len == 3 ? b & 0x0f : b & 0x07;
        bool ok = len > 0 && i + len <= s.size();
        for (int k = 1; ok && k < len; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            if ((c >> 6) != 2) ok = false;
            cp = (cp << 6) | (c & 0x3f);
        }
        if (ok) {
            // The smallest value each length may encode. C0 80 decodes to 0, below the 0x80
            // required of two bytes, and is rejected as overlong; surrogates and values above
            // 0x10FFFF are rejected too.
            const char32_t min[] = {0, 0, 0x80, 0x800, 0x10000};
            if (cp < min[len] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) ok = false;
        }
        if (!ok) {
            out.push_back(0xfffd);
            // Only one byte is skipped, so the rest of a broken sequence is examined afresh: E2 82
            // at the end of the text yields two U+FFFD.
            ++i;
            continue;
        }
        out.push_back(cp);
        i += len;
    }
    return out;
}

bool is_space(char32_t cp) {
    // The Unicode property includes the no-break space, so that is also left out of a line's
    // visible width.
    return cp == ' ' || cp == '\t' || u_isUWhiteSpace(static_cast<UChar32>(cp));
}

// Marks, joiners and variation selectors stay in their base's font.
bool joins_previous(char32_t cp) {
    // Besides marks, the ranges cover the zero-width joiner, both blocks of variation selectors
    // and the emoji skin tones. A thumbs-up and its skin tone thus reach HarfBuzz in one run,
    // where the font can merge them into one glyph.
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
    // `dy` points up as in the font; build_layout subtracts it from the baseline.
    float advance, dx, dy;  // pixels
    bool rtl;
};

// The wrap width plays no part in this, so the same shaped paragraph serves every width and only
// the line breaking is repeated.
struct Shaped {
    std::vector<ShapedGlyph> glyphs;
    // A cluster's whole advance sits on one code point and the others stay at 0: an "fi" ligature
    // gives its width, then 0. break_lines reads such zeros as "do not split here".
    std::vector<float> cp_advance;  // advance attributed to each code point
};

// Picks a face for each code point, then shapes each stretch of one face and appends its glyphs.
// It takes the store lock itself, so the caller must not hold it, and gives it up while fontconfig
// is asked.
Shaped shape_paragraph(Fonts& fonts, const std::u32string& para, int primary, float size) {
    Shaped out;
    out.cp_advance.assign(para.size(), 0);
    if (para.empty()) return out;
    FontsGlobal& g = fonts_global();
    std::unique_lock lock(g.mutex);
    // Faces per code point, then runs of one face. Characters the primary
    // face lacks take a fallback face; fontconfig is asked without the
    // store lock.
    Face& prim = *fonts.faces[primary];
    std::vector<int> fallback_of(para.size(), primary);
    std::vector<char32_t> ask;
    for (std::size_t i = 0; i < para.size(); ++i) {
        const char32_t cp = para[i];
        // These stay with the primary face: marks get their base's face further down, and a space
        // must not start a new run just because a font lacks it.
        if ((i > 0 && joins_previous(cp)) || is_space(cp) || has_glyph(fonts, prim, cp)) continue;
        if (const auto known = known_fallback(fonts, cp, primary))
            fallback_of[i] = *known >= 0 ? *known : primary;
        else
            fallback_of[i] = -1, ask.push_back(cp);
    }
    if (!ask.empty()) {
        // Each distinct character is asked about once, however often it occurs.
        std::sort(ask.begin(), ask.end());
        ask.erase(std::unique(ask.begin(), ask.end()), ask.end());
        // `prim` and the other face references stay valid while unlocked, because the face list
        // does not change after the store is built.
        lock.unlock();
        std::vector<std::optional<std::pair<std::string, int>>> files;
        for (char32_t cp : ask) files.push_back(query_fallback(fonts, cp));
        lock.lock();
        for (std::size_t k = 0; k < ask.size(); ++k) settle_fallback(fonts, ask[k], files[k]);
        for (std::size_t i = 0; i < para.size(); ++i)
            if (fallback_of[i] < 0) {
                // The entry is there: every code point still at −1 was put in `ask` and has just
                // been settled.
                const int found = fonts.fallback[para[i]];
                fallback_of[i] = found >= 0 ? found : primary;
            }
    }
    // Marks, joiners and variation selectors stay in their base's face.
    std::vector<int> face_of(para.size(), primary);
    // Must run left to right: in a chain of base, joiner and selector each one copies its
    // neighbour's finished choice. A mark at the very start has no base and keeps its own face.
    for (std::size_t i = 0; i < para.size(); ++i)
        face_of[i] = i > 0 && joins_previous(para[i]) ? face_of[i - 1] : fallback_of[i];
    hb_buffer_t* buf = hb_buffer_create();
    std::size_t start = 0;
    while (start < para.size()) {
        std::size_t end = start + 1;
        while (end < para.size() && face_of[end] == face_of[start]) ++end;
        Face& face = *fonts.faces[face_of[start]];
        if (open_face(fonts, face)) {
            // Clearing also resets direction and script, so they are guessed anew for each run.
            hb_buffer_clear_contents(buf);
            // The whole paragraph is passed with the run as a range inside it. HarfBuzz then sees
            // the neighbouring characters, which matters for joined scripts, and cluster values
            // are indices into the paragraph.
            hb_buffer_add_utf32(buf, reinterpret_cast<const std::uint32_t*>(para.data()),
                                static_cast<int>(para.size()), static_cast<unsigned>(start),
                                static_cast<int>(end - start));
            hb_buffer_set_language(buf, fonts.language);
            // Fills in script and direction from the run's characters, so a run has a single
            // direction. The language set above is kept.
            hb_buffer_guess_segment_properties(buf);
            hb_shape(face.hb, buf, nullptr, 0);
            unsigned n = 0;
            const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &n);
            const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &n);
            const float k = size / face.upem;
            const bool rtl = hb_buffer_get_direction(buf) == HB_DIRECTION_RTL;
            for (unsigned i = 0; i < n; ++i) {
                // After shaping, `codepoint` holds the glyph id and no longer a character.
                ShapedGlyph sg{info[i].codepoint,    face_of[start],      info[i].cluster,
                               pos[i].x_advance * k, pos[i].x_offset * k, pos[i].y_offset * k,
                               rtl};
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
// Shaped paragraphs by recent use: typing into a long text changes one
// paragraph a key, so the others are not shaped again with each keystroke.
struct ShapeKey {
    std::u32string para;
    // The fallback faces need no place in the key, as they follow from the text, the primary face
    // and the store.
    int primary;
    std::uint32_t size;  // the float's bits
    bool operator==(const ShapeKey&) const = default;
};

struct ShapeKeyHash {
    std::size_t operator()(const ShapeKey& k) const {
        std::size_t h = std::hash<std::u32string>{}(k.para);
        h ^= (std::size_t(k.primary) << 32 | k.size) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        return h;
    }
};

constexpr std::size_t k_shape_budget = 4u << 20;

std::shared_ptr<const Shaped> shaped_paragraph(Fonts& fonts, const std::u32string& para, int primary,
                                               float size) {
    // One cache for all threads. The key does not name the store, which works because the process
    // has only one.
    static SharedLruCache<ShapeKey, std::shared_ptr<const Shaped>, ShapeKeyHash> cache{
        k_shape_budget};
    ShapeKey key{para, primary, std::bit_cast<std::uint32_t>(size)};
    if (auto hit = cache.find(key)) return *hit;
    // No cache lock is held while shaping. Two threads that miss together both do the work and get
    // equal results.
    auto shaped = std::make_shared<const Shaped>(shape_paragraph(fonts, para, primary, size));
    // An estimate of what an entry holds: 8 bytes a code point, for the key's text and its
    // advance, plus the glyphs.
    const std::size_t bytes = sizeof(Shaped) + 64 + para.size() * (sizeof(char32_t) + sizeof(float)) +
                              shaped->glyphs.size() * sizeof(ShapedGlyph);
    cache.insert(std::move(key), shaped, bytes);
    return shaped;
}

std::vector<std::size_t> line_breaks(const std::u32string& para, const std::string& locale) {
    std::vector<std::size_t> out;
    std::vector<UChar> u16;
    std::vector<std::size_t> cp_at;  // UTF-16 index → code point index
    for (std::size_t i = 0; i < para.size(); ++i) {
        const char32_t cp = para[i];
        if (cp >= 0x10000) {
            // ICU works on UTF-16, so characters above U+FFFF become a surrogate pair: U+1F600
            // leaves 0xF600 after the subtraction and gives 0xD83D, 0xDE00.
            u16.push_back(static_cast<UChar>(0xd800 + ((cp - 0x10000) >> 10)));
            // The first of the pair's two entries; the push after the branch adds the second, so
            // that both units lead back to the same code point.
            cp_at.push_back(i);
            u16.push_back(static_cast<UChar>(0xdc00 + ((cp - 0x10000) & 0x3ff)));
        } else {
            u16.push_back(static_cast<UChar>(cp));
        }
        cp_at.push_back(i);
    }
    // ICU's last boundary is the text's length, which needs an entry as well.
    cp_at.push_back(para.size());
    // Opening a line iterator loads its rules, which costs more than
    // breaking a paragraph: each thread keeps one for the locale.
    struct Iterator {
        std::string locale;
        UBreakIterator* it = nullptr;
        ~Iterator() {
            if (it) ubrk_close(it);
        }
    };
    thread_local Iterator kept;
    if (u16.empty()) {
        out.push_back(para.size());
        return out;
    }
    UErrorCode status = U_ZERO_ERROR;
    if (!kept.it || kept.locale != locale) {
        // The old iterator is closed before its pointer is overwritten. If opening fails the
        // pointer becomes null and the next call tries again.
        if (kept.it) ubrk_close(kept.it);
        kept.it = ubrk_open(UBRK_LINE, locale.c_str(), nullptr, 0, &status);
        kept.locale = locale;
        if (U_FAILURE(status)) kept.it = nullptr;
    }
    // The iterator reads u16 in place, so the vector must outlive the loop below. The next call
    // sets new text before it reads any.
    if (kept.it) ubrk_setText(kept.it, u16.data(), static_cast<int32_t>(u16.size()), &status);
    // Without rules the paragraph is one unbreakable segment, and break_lines falls back to
    // breaking between clusters.
    if (!kept.it || U_FAILURE(status)) {
        out.push_back(para.size());
        return out;
    }
    UBreakIterator* it = kept.it;
    for (int32_t b = ubrk_next(it); b != UBRK_DONE; b = ubrk_next(it))
        if (b > 0) out.push_back(cp_at[static_cast<std::size_t>(b)]);
    if (out.empty() || out.back() != para.size()) out.push_back(para.size());
    return out;
}

// A laid-out line: code points [begin, end) and its visible width.
struct Line {
    // The lines of a paragraph follow each other without gaps, so the range includes the spaces at
    // the line's end that `width` leaves out.
    std::size_t begin, end;
    float width;
};

// Greedy breaking: a line grows segment by segment until the next one does not fit. With letters
// of 10 px, spaces of 5 and a limit of 70, "aaa bbb ccc" measures 65 px up to the second word and
// 100 in full, so the line ends before "ccc", at index 8. An empty paragraph still gives one empty
// line.
std::vector<Line> break_lines(const std::u32string& para, const Shaped& shaped,
                              const std::vector<std::size_t>& breaks, std::optional<float> wrap) {
    std::vector<Line> lines;
    // Leaves out spaces at the end, so spaces alone cannot push a line over the limit.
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
        // Passes over a break at 0, as an empty paragraph has.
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
                // Takes in the code points without an advance of their own, so a ligature or a
                // letter with its marks is not cut apart.
                while (next < seg_end && shaped.cp_advance[next] == 0 && !is_space(para[next]))
                    ++next;
                float add = 0;
                for (std::size_t i = cut; i < next; ++i) add += shaped.cp_advance[i];
                // The first test lets at least one cluster onto the line, so the loop moves on
                // even when the limit is narrower than a glyph. A space does not trigger the cut;
                // it may hang over the edge.
                if (cut > line_begin && w + add > limit && !is_space(para[cut])) break;
                w += add;
                cut = next;
            }
            // A single cluster wider than the limit can reach this point. It stays as the open
            // line, to be ended by the next segment or by the push after the loop.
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

// Maps the CSS generic names and the empty name to a concrete family. The result need not be
// installed, since match_family finds a substitute.
std::string generic_family(std::string_view family) {
    const std::string lower = ascii_lower(family);
    if (lower.empty() || lower == "sans-serif" || lower == "system-ui") return "Inter";
    if (lower == "serif") return "Times New Roman";
    if (lower == "cursive") return "Comic Sans MS";
    if (lower == "fantasy") return "Impact";
    if (lower == "monospace") return "Courier New";
    return std::string(family);
}

// Builds a layout from scratch. It must be called without the store lock: match_family and
// shape_paragraph lock the same non-recursive mutex themselves, and it is taken here only for the
// last pass, once they are done.
std::shared_ptr<TextLayout> build_layout(Fonts& fonts, std::string_view text,
                                         const TextStyle& style, std::optional<float> width) {
    auto out = std::make_shared<TextLayout>();
    const float size = clamp_nan(style.font.size, 1.0f, 2000.0f);
    const float spacing = clamp_nan(style.line_spacing, 0.5f, 4.0f);
    // At 16 px with spacing 1 a line is 20 px high.
    const float line_height = 1.25f * size * spacing;
    std::optional<float> wrap;
    // A line is at least one em wide. fmax also returns the size when the width is not a number.
    if (width) wrap = std::fmax(*width, size);
    const int primary = match_family(fonts, generic_family(style.font.family),
                                     style.font.bold ? 700 : 400, style.font.italic);
    // match_family has opened this face, so its metrics are set and can be read without the lock.
    const Face& prim = *fonts.faces[primary];
    const float ascent = prim.ascender * size, descent = prim.descender * size;

    std::vector<std::uint32_t> offsets;
    // Empty text is laid out as one space, so there is still a line with a height and a place for
    // the caret. Both of its offsets are 0, as the real text has no bytes.
    std::u32string all = decode_utf8(text.empty() ? std::string_view(" ") : text, &offsets);
    offsets.push_back(static_cast<std::uint32_t>(text.size()));
    if (text.empty()) offsets = {0, 0};
    std::vector<std::u32string> paragraphs(1);
    // Byte offset of each paragraph code point, and of the paragraph's end.
    std::vector<std::vector<std::uint32_t>> para_bytes(1);
    // "ab\ncd" gives the paragraphs "ab" and "cd" with byte offsets 0, 1, 2 and 3, 4, 5: one more
    // offset than code points in each. A newline at the end opens an empty last paragraph, which
    // becomes a line of its own.
    for (std::size_t i = 0; i < all.size(); ++i) {
        const char32_t cp = all[i];
        if (cp == '\n') {
            para_bytes.back().push_back(offsets[i]);
            paragraphs.emplace_back();
            para_bytes.emplace_back();
            continue;
        }
        // Dropped, so CR LF breaks a line just as LF does. The offsets still count its byte.
        if (cp == '\r') continue;
        paragraphs.back().push_back(cp);
        para_bytes.back().push_back(offsets[i]);
    }
    para_bytes.back().push_back(offsets.back());

    struct Placed {
        std::uint32_t gid;
        int face;
        // Measured from the line's unshifted left edge and, for `y`, upwards from the baseline.
        // Alignment is added in the last pass, once the widest line is known.
        float x, y, advance;
    };
    struct OutLine {
        std::vector<Placed> glyphs;
        std::vector<CaretStop> carets;
        float width = 0, top = 0, baseline = 0;
    };
    std::vector<OutLine> lines;
    for (std::size_t pi = 0; pi < paragraphs.size(); ++pi) {
        const auto& para = paragraphs[pi];
        const auto& bytes = para_bytes[pi];
        const auto shaped_ptr = shaped_paragraph(fonts, para, primary, size);
        const Shaped& shaped = *shaped_ptr;
        const auto breaks =
            wrap ? line_breaks(para, fonts.locale) : std::vector<std::size_t>{para.size()};
        const auto broken = break_lines(para, shaped, breaks, wrap);
        for (std::size_t li = 0; li < broken.size(); ++li) {
            const Line& l = broken[li];
            OutLine ol;
            ol.width = l.width;
            ol.top = static_cast<float>(lines.size()) * line_height;
            // Centres the ascent and descent in the line. At 16 px with 0.9 and 0.25 em they take
            // 18.4 of 20 px, so 0.8 px stays above and the baseline lies 15.2 px below the top.
            ol.baseline = ol.top + (line_height - (ascent + descent)) / 2 + ascent;
            // Spaces where a line wraps take no room.
            std::size_t end = l.end;
            // The paragraph's last line keeps its spaces, so the caret moves along as they are
            // typed.
            if (li + 1 < broken.size())
                while (end > l.begin && is_space(para[end - 1])) --end;
            float pen = 0;
            // Each code point's horizontal extent, for the caret stops: a
            // left-to-right cluster starts at its left edge, a right-to-left
            // one at its right edge.
            struct Extent {
                float lo = INFINITY, hi = -INFINITY;
                bool rtl = false;
            };
            // A code point without a glyph of its own, such as the second letter of a ligature,
            // keeps lo above hi and gets no caret stop.
            std::vector<Extent> extent(l.end - l.begin);
            for (const ShapedGlyph& g : shaped.glyphs) {
                // This also drops the glyphs of the trimmed spaces, so the pen does not advance
                // over them.
                if (g.cluster < l.begin || g.cluster >= end) continue;
                ol.glyphs.push_back({g.gid, g.face, pen + g.dx, g.dy, g.advance});
                Extent& e = extent[g.cluster - l.begin];
                e.lo = std::min(e.lo, pen);
                e.hi = std::max(e.hi, pen + g.advance);
                e.rtl = g.rtl;
                pen += g.advance;
            }
            // The line's logical end: after the last glyph, or at the left of
            // a line that ends right-to-left.
            float end_x = pen;
            if (end > l.begin && extent[end - 1 - l.begin].rtl) {
                // The left end is the smallest left edge among all right-to-left code points of
                // the line.
                float x = INFINITY;
                for (std::size_t c = l.begin; c < end; ++c)
                    if (extent[c - l.begin].rtl) x = std::min(x, extent[c - l.begin].lo);
                if (std::isfinite(x)) end_x = x;
            }
            for (std::size_t c = l.begin; c < l.end; ++c) {
                const Extent& e = extent[c - l.begin];
                if (c >= end) ol.carets.push_back({bytes[c], end_x});  // spaces where it wraps
                else if (e.lo <= e.hi) ol.carets.push_back({bytes[c], e.rtl ? e.hi : e.lo});
            }
            // Only a paragraph's last line gets a stop for its end. At a wrap, that position is
            // the first stop of the following line.
            if (li + 1 == broken.size()) ol.carets.push_back({bytes[l.end], end_x});
            lines.push_back(std::move(ol));
        }
    }

    float align_width = 0;
    for (const auto& l : lines) align_width = std::max(align_width, l.width);
    // Without a finite wrap width, lines are aligned within the widest of them.
    if (wrap && std::isfinite(*wrap)) align_width = *wrap;

    const float thickness = std::max(size / 14.0f, 1.0f);
    // Outlines and bitmaps of every glyph, in one pass under the store lock.
    std::unique_lock lock(fonts_global().mutex);
    for (const auto& l : lines) {
        float shift = 0;
        switch (style.align) {
            case HAlign::Left:
                break;
            case HAlign::Center:
                // A 120 px line in a width of 200 moves right by 40.
                shift = (align_width - l.width) / 2;
                break;
            case HAlign::Right:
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
                // The key combines the face's position with the glyph id, so the mask cache can
                // share coverage between different layouts.
                out->glyphs.push_back({std::move(ol),
                                       (std::uint64_t(std::uint32_t(g.face)) << 32) | g.gid, ox, oy,
                                       size / face.upem});
                continue;
            }
            // A scalable face without colour has no bitmap to offer when the outline is null.
            // Colour faces go on, as their glyph may exist only as a picture.
            if (face.scalable && !FT_HAS_COLOR(face.ft)) continue;  // an empty glyph (a space)
            const GlyphImage img = cached_glyph_image(fonts, face, g.gid, size);
            if (!img.pixmap) continue;
            out->shapes.push_back({img.color ? GlyphShape::Kind::Color : GlyphShape::Kind::Coverage,
                                   img.pixmap, ox + img.left, oy - img.top});
        }
        // A line without glyphs gets no bars. Spaces dropped at a wrap were not placed, so the
        // bars end at the last visible glyph.
        if (!l.glyphs.empty() && max_x > min_x) {
            auto bar = [&](float top) {
                const float bottom = top + thickness;
                if (std::isfinite(min_x) && std::isfinite(top) && std::isfinite(max_x) &&
                    std::isfinite(bottom))
                    out->decorations.push_back(Rect::from_edges(min_x, top, max_x, bottom));
            };
            // Layout y points down: at 16 px the underline starts 1.92 px below the baseline and
            // the strike 4.8 px above it.
            if (style.font.underline) bar(l.baseline + 0.12f * size);
            if (style.font.strikethrough) bar(l.baseline - 0.3f * size);
        }
        std::vector<CaretStop> carets = l.carets;
        for (CaretStop& c : carets) c.x += shift;
        out->lines.push_back({l.top, line_height, std::move(carets)});
        // The layout reports its widest visible line, not the wrap width it was given.
        out->width = std::max(out->width, l.width);
        out->height = std::max(out->height, l.top + line_height);
    }
    if (out->lines.empty()) out->height = line_height;
    return out;
}

// [SECTION] Layout cache

struct LayoutKey {
    // Holds whatever changes the geometry. Colour and outline stroke are left out because
    // draw_layout receives them as arguments, so recolouring a text reuses its layout. A new field
    // that moves glyphs must be added here and to the hash.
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
        // One is added so that "no wrap" hashes differently from a width whose bits are all zero.
        mix(k.width ? *k.width + 1ull : 0ull);
        return h;
    }
};

// Layouts kept by recent use within a byte budget: a document with many
// texts keeps all of them while they fit, and a long session does not grow.
constexpr std::size_t k_layout_budget = 32u << 20;

using LayoutCache = SharedLruCache<LayoutKey, std::shared_ptr<const TextLayout>, LayoutKeyHash>;

LayoutCache& layout_cache() {
    static LayoutCache c{k_layout_budget};
    return c;
}

}  // namespace

// "de_DE.UTF-8" becomes "de-DE". "C.UTF-8" is cut to "C", which names no language and gives
// "en-US", as an unset or empty value does.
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
    // Floats are keyed by their bits, as given and before build_layout clamps them, so equality is
    // exact and agrees with the hash.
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
        // Done before the key is made, so widths under 1 and a width that is not a number share
        // one entry.
        wrap = std::fmax(*width, 1.0f);
        key.width = std::bit_cast<std::uint32_t>(*wrap);
    }
    LayoutCache& cache = layout_cache();
    if (auto hit = cache.find(key)) return *hit;
    // Laid out with no cache lock held; the store locks itself only around
    // font calls.
    std::shared_ptr<const TextLayout> built = build_layout(store(), text, style, wrap);
    // Computed before the key is moved away on the next line.
    const std::size_t bytes =
        sizeof(LayoutKey) + key.text.size() + key.family.size() + built->byte_size();
    cache.insert(std::move(key), built, bytes);
    return built;
}

std::size_t layout_cache_size() {
    return layout_cache().locked([](auto& lru) { return lru.size(); });
}

// Returns the earlier budget, so a caller can put it back.
std::size_t set_layout_cache_budget(std::size_t bytes) {
    return layout_cache().locked([bytes](auto& lru) {
        const std::size_t old = lru.budget();
        lru.set_budget(bytes);
        return old;
    });
}

// Joins the glyph outlines in layout pixels, turning y downwards. At a scale of 1/128, the font
// point (1024, 1024) of a glyph at (10, 20) lands on (18, 12). Bitmap glyphs and bars are not part
// of it; absent when there are no outline glyphs.
std::optional<Path> TextLayout::outline_path() const {
    if (glyphs.empty()) return std::nullopt;
    Path out;
    for (const OutlineGlyph& g : glyphs)
        out.append(g.outline->path.transformed(Affine{g.scale, 0, 0, -g.scale, g.x, g.y}));
    return out;
}

// Leaves out the outlines and pixmaps themselves, which are shared with the faces' caches and
// other layouts.
std::size_t TextLayout::byte_size() const {
    return sizeof(TextLayout) + glyphs.size() * sizeof(OutlineGlyph) +
           shapes.size() * sizeof(GlyphShape) + decorations.size() * sizeof(Rect) +
           lines.size() * sizeof(LineBox) + caret_count() * sizeof(CaretStop);
}

// Sorted by byte value, with one entry a family. Builds the store if nothing has done so yet.
std::vector<std::string> font_families() {
    FontsGlobal& g = fonts_global();
    std::lock_guard lock(g.mutex);
    std::vector<std::string> out;
    for (const auto& f : locked_fonts(g).faces) out.push_back(f->family);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// Does the slow loading of the font list on the calling thread. A layout started meanwhile waits
// for it on the store lock.
void warm_up() {
    FontsGlobal& g = fonts_global();
    std::lock_guard lock(g.mutex);
    locked_fonts(g);
}

// [SECTION] Glyph coverage

namespace {

// Glyph coverage at one scale and sub-pixel phase: `left`/`top` place the
// mask relative to the whole pixel the glyph origin falls in.
struct GlyphMask {
    // One byte a pixel, row after row with no padding, so a row starts at y × width.
    std::vector<std::uint8_t> coverage;
    std::uint32_t width = 0, height = 0;
    std::int32_t left = 0, top = 0;
};

struct MaskKey {
    // The same combination of face position and glyph id that build_layout puts in the layout's
    // glyphs.
    std::uint64_t glyph;
    std::uint32_t scale_x, scale_y;  // device pixels per font unit, as bits
    std::uint8_t phase_x, phase_y;   // sixteenths of a pixel
    bool operator==(const MaskKey&) const = default;
};

struct MaskKeyHash {
    std::size_t operator()(const MaskKey& k) const {
        std::uint64_t h = k.glyph * 0x9e3779b97f4a7c15ULL;
        h ^= (std::uint64_t{k.scale_x} << 32 | k.scale_y) + 0x632be59bd9b4e019ULL + (h << 6) + (h >> 2);
        h ^= (std::uint64_t{k.phase_x} << 8 | k.phase_y) + (h << 6) + (h >> 2);
        return static_cast<std::size_t>(h);
    }
};

// Phases per pixel: an edge lands within 1/32 px of where the outline puts it.
constexpr int k_phases = 16;
// Larger glyphs are filled from their outlines each time.
constexpr std::uint32_t k_max_mask_side = 1024;
constexpr std::size_t k_mask_budget = 32u << 20;

using MaskCache = SharedLruCache<MaskKey, std::shared_ptr<const GlyphMask>, MaskKeyHash>;

MaskCache& mask_cache() {
    static MaskCache c{k_mask_budget};
    return c;
}

// Rasterises the outline scaled by (sx, sy) with its origin at (px, py)
// inside a pixel; null when it is too large or covers nothing.
std::shared_ptr<const GlyphMask> rasterise(const GlyphOutline& outline, double sx, double sy,
                                           double px, double py) {
    const Rect& b = outline.bounds;
    const double x0 = px + b.x * sx, x1 = px + (double(b.x) + b.w) * sx;
    // The y edges trade places because font y points up: the outline's highest point gives the top
    // row.
    const double y0 = py - (double(b.y) + b.h) * sy, y1 = py - b.y * sy;
    if (!(std::isfinite(x0) && std::isfinite(x1) && std::isfinite(y0) && std::isfinite(y1)))
        return nullptr;
    // Leaves a spare pixel on each side for soft edges: from 0.3 to 8.6 the mask starts at −1 and
    // is 11 wide.
    const double left = std::floor(x0) - 1, top = std::floor(y0) - 1;
    const double w = std::ceil(x1) + 1 - left, h = std::ceil(y1) + 1 - top;
    if (!(w >= 1 && h >= 1 && w <= k_max_mask_side && h <= k_max_mask_side)) return nullptr;
    auto mask = Mask::create(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
    if (!mask) return nullptr;
    // Maps font units to mask pixels, with y flipped and the origin moved so that the mask's
    // corner is at (left, top).
    fill_mask(*mask, outline.path, Affine{sx, 0, 0, -sy, px - left, py - top});
    auto out = std::make_shared<GlyphMask>();
    out->width = mask->width;
    out->height = mask->height;
    out->left = static_cast<std::int32_t>(left);
    out->top = static_cast<std::int32_t>(top);
    out->coverage = std::move(mask->coverage);
    return out;
}

// Divides by 255 with rounding and without a division, exact for the product of two values from 0
// to 255: 255 × 255 gives 255 and 128 × 255 gives 128.
inline std::uint32_t div255(std::uint32_t x) {
    x += 128;
    return (x + (x >> 8)) >> 8;
}

// Blends the premultiplied colour `c` (channels and alpha 0..255) through
// the mask at target pixel (x, y), clipped to the target.
void blend_mask(Pixmap& target, const GlyphMask& m, std::int64_t x, std::int64_t y,
                const std::uint32_t c[4]) {
    // Signed 64-bit coordinates let the mask start left of or above the target and keep x + width
    // from overflowing.
    const std::int64_t tw = target.width(), th = target.height();
    const std::int64_t cx0 = std::max<std::int64_t>(x, 0), cy0 = std::max<std::int64_t>(y, 0);
    const std::int64_t cx1 = std::min<std::int64_t>(x + m.width, tw);
    const std::int64_t cy1 = std::min<std::int64_t>(y + m.height, th);
    if (cx0 >= cx1 || cy0 >= cy1) return;
    const std::uint32_t solid = (c[3] << 24) | (c[0] << 16) | (c[1] << 8) | c[2];
    for (std::int64_t ty = cy0; ty < cy1; ++ty) {
        // Starts past the columns clipped off on the left, so coverage and target stay in step.
        const std::uint8_t* cov = m.coverage.data() + std::size_t(ty - y) * m.width + (cx0 - x);
        std::uint32_t* dst = target.row(static_cast<std::uint32_t>(ty)) + cx0;
        for (std::int64_t n = cx1 - cx0; n > 0; --n, ++cov, ++dst) {
            const std::uint32_t k = *cov;
            if (k == 0) continue;
            // Full coverage of an opaque colour simply replaces the pixel, and gives the same
            // result as the blend below.
            if (k == 255 && c[3] == 255) {
                *dst = solid;
                continue;
            }
            // Source over destination in premultiplied form: black at coverage 128 over white
            // leaves 255 × 127 / 255 = 127. The two parts are rounded separately, so the sums are
            // capped at 255 to keep them out of the neighbouring channel.
            const std::uint32_t a = div255(c[3] * k), inv = 255 - a;
            const std::uint32_t d = *dst;
            const std::uint32_t r = div255(c[0] * k) + div255(((d >> 16) & 0xff) * inv);
            const std::uint32_t g = div255(c[1] * k) + div255(((d >> 8) & 0xff) * inv);
            const std::uint32_t bl = div255(c[2] * k) + div255((d & 0xff) * inv);
            const std::uint32_t al = a + div255((d >> 24) * inv);
            *dst = (std::min(al, 255u) << 24) | (std::min(r, 255u) << 16) |
                   (std::min(g, 255u) << 8) | std::min(bl, 255u);
        }
    }
}

// Fills the outline glyphs from cached coverage; false when the map turns,
// skews or mirrors, which the caller fills from the outline path instead.
bool fill_from_masks(Pixmap& target, const TextLayout& layout, const Affine& t, Color tc) {
    if (t.xy != 0 || t.yx != 0 || !(t.xx > 0) || !(t.yy > 0) || !std::isfinite(t.xx) ||
        !std::isfinite(t.yy) || !std::isfinite(t.x0) || !std::isfinite(t.y0))
        return false;
    // Nothing to paint, and true, so the caller does not try the outlines instead.
    if (tc.a == 0) return true;
    // Premultiplied once for all glyphs: red 200 at alpha 128 becomes 100.
    const std::uint32_t c[4] = {div255(std::uint32_t{tc.r} * tc.a), div255(std::uint32_t{tc.g} * tc.a),
                                div255(std::uint32_t{tc.b} * tc.a), tc.a};
    struct Use {
        MaskKey key;
        std::int64_t x, y;  // whole pixel of the origin
        // Points into the layout, which must stay alive for the whole call.
        const OutlineGlyph* glyph;
        std::shared_ptr<const GlyphMask> mask;
    };
    std::vector<Use> uses;
    uses.reserve(layout.glyphs.size());
    const double tw = target.width(), th = target.height();
    for (const OutlineGlyph& g : layout.glyphs) {
        const double sx = t.xx * g.scale, sy = t.yy * g.scale;
        const double dx = t.xx * g.x + t.x0, dy = t.yy * g.y + t.y0;
        // Glyphs whose box cannot reach the target are skipped.
        const Rect& b = g.outline->bounds;
        // Two pixels of margin allow for the spare border and the phase rounding. The condition is
        // negated so that a position that is not a number is skipped as well.
        if (!(dx + (double(b.x) + b.w) * sx >= -2 && dx + b.x * sx <= tw + 2 &&
              dy - (double(b.y) + b.h) * sy <= th + 2 && dy - b.y * sy >= -2))
            continue;
        double ix = std::floor(dx), iy = std::floor(dy);
        // The origin is rounded to a sixteenth: 10.3 becomes pixel 10 with phase 5. At 10.98 the
        // phase rounds to 16, so the next lines carry it over to pixel 11 with phase 0.
        long qx = std::lround((dx - ix) * k_phases), qy = std::lround((dy - iy) * k_phases);
        if (qx == k_phases) ix += 1, qx = 0;
        if (qy == k_phases) iy += 1, qy = 0;
        uses.push_back({{g.glyph, std::bit_cast<std::uint32_t>(static_cast<float>(sx)),
                         std::bit_cast<std::uint32_t>(static_cast<float>(sy)),
                         static_cast<std::uint8_t>(qx), static_cast<std::uint8_t>(qy)},
                        static_cast<std::int64_t>(ix),
                        static_cast<std::int64_t>(iy),
                        &g,
                        nullptr});
    }
    MaskCache& cache = mask_cache();
    std::vector<std::size_t> missing;
    // One lock for the whole lookup. Each hit's shared pointer is copied, so a mask in use
    // survives its eviction.
    cache.locked([&](auto& lru) {
        for (std::size_t i = 0; i < uses.size(); ++i) {
            if (auto* hit = lru.find(uses[i].key))
                uses[i].mask = *hit;
            else
                missing.push_back(i);
        }
    });
    // New coverage is rasterised with no lock held, once per key.
    Path large;
    if (!missing.empty()) {
        std::unordered_map<MaskKey, std::shared_ptr<const GlyphMask>, MaskKeyHash> made;
        for (std::size_t i : missing) {
            Use& u = uses[i];
            // A glyph repeated at the same scale and phase finds the first one's entry here, even
            // when that entry is null.
            auto [it, fresh] = made.try_emplace(u.key);
            if (fresh)
                it->second = rasterise(*u.glyph->outline, t.xx * u.glyph->scale,
                                       t.yy * u.glyph->scale, double(u.key.phase_x) / k_phases,
                                       double(u.key.phase_y) / k_phases);
            u.mask = it->second;
            // Glyphs without a mask are gathered in layout coordinates and filled together at the
            // end through the full transform.
            if (!u.mask)
                large.append(u.glyph->outline->path.transformed(
                    Affine{u.glyph->scale, 0, 0, -u.glyph->scale, u.glyph->x, u.glyph->y}));
        }
        // Null results are not cached, so glyphs above the size limit come through here on each
        // draw.
        cache.locked([&](auto& lru) {
            for (auto& [key, mask] : made)
                if (mask)
                    lru.insert(key, mask,
                               sizeof(GlyphMask) + sizeof(MaskKey) + mask->coverage.size());
        });
    }
    // The glyphs' coverage is summed (saturating) into one mask that is
    // blended once: where glyphs abut, their edge pixels then add up as in
    // a fill of all outlines together, instead of blending twice.
    std::int64_t x0 = INT64_MAX, y0 = INT64_MAX, x1 = INT64_MIN, y1 = INT64_MIN;
    // The box starts inside out, so when no glyph has a mask it stays empty and the test below
    // skips the blend.
    for (const Use& u : uses) {
        if (!u.mask) continue;
        x0 = std::min(x0, u.x + u.mask->left), y0 = std::min(y0, u.y + u.mask->top);
        x1 = std::max(x1, u.x + u.mask->left + std::int64_t{u.mask->width});
        y1 = std::max(y1, u.y + u.mask->top + std::int64_t{u.mask->height});
    }
    // Clipping to the target bounds the size of the summed mask, however far the text reaches
    // beyond it.
    x0 = std::max<std::int64_t>(x0, 0), y0 = std::max<std::int64_t>(y0, 0);
    x1 = std::min<std::int64_t>(x1, target.width()), y1 = std::min<std::int64_t>(y1, target.height());
    if (x0 < x1 && y0 < y1) {
        GlyphMask sum;
        sum.width = static_cast<std::uint32_t>(x1 - x0);
        sum.height = static_cast<std::uint32_t>(y1 - y0);
        sum.coverage.assign(std::size_t{sum.width} * sum.height, 0);
        for (const Use& u : uses) {
            if (!u.mask) continue;
            const GlyphMask& m = *u.mask;
            const std::int64_t mx = u.x + m.left, my = u.y + m.top;
            const std::int64_t cx0 = std::max(mx, x0), cx1 = std::min(mx + std::int64_t{m.width}, x1);
            const std::int64_t cy0 = std::max(my, y0), cy1 = std::min(my + std::int64_t{m.height}, y1);
            for (std::int64_t yy = cy0; yy < cy1; ++yy) {
                const std::uint8_t* src = m.coverage.data() + std::size_t(yy - my) * m.width + (cx0 - mx);
                std::uint8_t* dst = sum.coverage.data() + std::size_t(yy - y0) * sum.width + (cx0 - x0);
                // The sum stops at 255: coverage 200 and 100 on one pixel gives full coverage and
                // does not wrap round to 44.
                for (std::int64_t n = 0; n < cx1 - cx0; ++n)
                    dst[n] = static_cast<std::uint8_t>(std::min(255, dst[n] + src[n]));
            }
        }
        blend_mask(target, sum, x0, y0, c);
    }
    if (!large.empty()) {
        DrawOptions options;
        options.transform = t;
        fill_path(target, large, solid_paint(tc), options);
    }
    return true;
}

std::uint8_t scaled_alpha(float opacity, std::uint8_t a) {
    return static_cast<std::uint8_t>(std::clamp(saturate_round<int>(opacity * a), 0, 255));
}

}  // namespace

// [SECTION] Drawing

void draw_layout(Pixmap& target, const TextLayout& layout, const Affine& base, Color color,
                 const std::optional<Stroke>& outline, float x, float y, float opacity) {
    // The offset is applied in layout space, before `base`, so a scaling base scales x and y too.
    const Affine t = Affine::translate(x, y).then(base);
    const float a_o = clamp_nan(opacity, 0.0f, 1.0f);
    DrawOptions options;
    options.transform = t;
    std::optional<Path> path;
    // The stroke goes down first and the fill then covers its inner half: a width of 3 is stroked
    // with a pen of 6 and shows 3 px outside the glyph. Bars and bitmap glyphs get no stroke.
    if (outline && outline->width > 0 && !layout.glyphs.empty()) {
        path = layout.outline_path();
        Color oc = outline->color;
        oc.a = scaled_alpha(a_o, oc.a);
        StrokeStyle st;
        st.width = 2 * outline->width;  // half of it lies under the fill
        st.cap = LineCap::Butt;
        st.join = LineJoin::Round;
        stroke_path(target, *path, solid_paint(oc), st, options);
    }
    Color tc = color;
    tc.a = scaled_alpha(a_o, color.a);
    const RasterPaint text_paint = solid_paint(tc);
    // The masks cannot serve a turned, skewed or mirrored text. The outlines are filled then, with
    // the path reused if the stroke has already built it.
    if (!layout.glyphs.empty() && !fill_from_masks(target, layout, t, tc)) {
        if (!path) path = layout.outline_path();
        fill_path(target, *path, text_paint, options);
    }
    if (!layout.decorations.empty()) {
        Path bars;
        for (const Rect& d : layout.decorations) bars.add_rect(d);
        fill_path(target, bars, text_paint, options);
    }
    for (const GlyphShape& s : layout.shapes) {
        if (!s.pixmap) continue;
        const Affine at = Affine::translate(s.x, s.y).then(t);
        if (s.kind == GlyphShape::Kind::Color) {
            // Colour glyphs keep their own colours; of the text's settings only the opacity
            // applies to them.
            draw_pixmap(target, *s.pixmap, at, opacity, Filter::Bilinear);
            continue;
        }
        // A copy, because the pixmap is shared with the face's cache and with other layouts.
        Pixmap tinted = *s.pixmap;
        for (std::uint32_t py = 0; py < tinted.height(); ++py)
            for (std::uint32_t px = 0; px < tinted.width(); ++px) {
                // Text alpha times coverage. The channels are multiplied by it as well, which
                // keeps the pixel premultiplied: red 200 at h = 128 is stored as 100.
                const std::uint32_t h = std::uint32_t{tc.a} * tinted.pixel(px, py).a / 255;
                auto ch = [h](std::uint8_t c) { return static_cast<std::uint8_t>(h * c / 255); };
                tinted.set_pixel(px, py,
                                 {ch(tc.r), ch(tc.g), ch(tc.b), static_cast<std::uint8_t>(h)});
            }
        // Drawn at opacity 1, since tc.a already includes the opacity.
        draw_pixmap(target, tinted, at, 1, Filter::Nearest);
    }
}

// Renders unwrapped text with a border of one pixel on each side, which is why 2 is added and the
// layout is drawn at (1, 1). A layout of 41.2 × 20 gives a pixmap of 44 × 22.
std::optional<Pixmap> render_label(std::string_view text, const TextStyle& style) {
    const auto l = layout(text, style, std::nullopt);
    const auto w =
        std::uint64_t{std::max<std::uint32_t>(saturate_ceil<std::uint32_t>(l->width), 1)} + 2;
    const auto h =
        std::uint64_t{std::max<std::uint32_t>(saturate_ceil<std::uint32_t>(l->height), 1)} + 2;
    // The sums are 64-bit so that a saturated size plus 2 does not wrap round to a small number
    // before this test.
    if (w > limits::k_max_pixmap_width || h > 0xffffffffu) return std::nullopt;
    auto pm = Pixmap::create(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
    if (!pm) return std::nullopt;
    draw_layout(*pm, *l, Affine{}, style.color, style.outline, 1, 1, 1);
    return std::move(*pm);
}

}  // namespace qy::core::render::text

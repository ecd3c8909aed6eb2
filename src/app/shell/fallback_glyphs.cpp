#include "app/shell/fallback_glyphs.hpp"

#include "app/frame/atlas.hpp"
#include "core/basics/file.hpp"

#include <fontconfig/fontconfig.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace qy::app::shell {
namespace {

// Characters the UI faces lack, baked from system faces into every font of
// the atlas as they are first wanted. Merged glyphs go into the existing
// fonts, so every context's font pointers stay valid across a rebuild.
struct Fallbacks {
    bool enabled = false;
    std::set<ImWchar> seen;       // asked for already (baked or not to be found)
    std::vector<ImWchar> wanted;  // waiting for the next rebuild
    struct Face {
        std::vector<std::uint8_t> bytes;
        int index = 0;
    };
    std::map<std::pair<std::string, int>, Face> faces;
    std::list<std::vector<ImWchar>> ranges;  // the atlas keeps pointers into these
};

Fallbacks& fallbacks() {
    static Fallbacks f;
    return f;
}

// The system face that has `c` (fontconfig's best sans-serif match that
// covers it); none when no installed face has it.
std::optional<std::pair<std::string, int>> face_with(ImWchar c) {
    if (!FcInit()) return std::nullopt;
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"));
    FcCharSet* chars = FcCharSetCreate();
    FcCharSetAddChar(chars, c);
    FcPatternAddCharSet(pattern, FC_CHARSET, chars);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    std::optional<std::pair<std::string, int>> found;
    if (FcFontSet* set = FcFontSort(nullptr, pattern, FcFalse, nullptr, &result)) {
        for (int i = 0; i < set->nfont && !found; ++i) {
            FcCharSet* has = nullptr;
            FcChar8* file = nullptr;
            int index = 0;
            if (FcPatternGetCharSet(set->fonts[i], FC_CHARSET, 0, &has) != FcResultMatch ||
                !FcCharSetHasChar(has, c) ||
                FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch)
                continue;
            FcPatternGetInteger(set->fonts[i], FC_INDEX, 0, &index);
            const std::string path = reinterpret_cast<const char*>(file);
            // ImGui's builders read TrueType and OpenType outlines only.
            if (path.ends_with(".ttf") || path.ends_with(".otf") || path.ends_with(".ttc") ||
                path.ends_with(".otc"))
                found = std::pair{path, index};
        }
        FcFontSetDestroy(set);
    }
    FcCharSetDestroy(chars);
    FcPatternDestroy(pattern);
    return found;
}

// Bakes the wanted characters into every font of the atlas.
void refresh_atlas(ImFontAtlas& atlas) {
    Fallbacks& fb = fallbacks();
    if (fb.wanted.empty()) return;
    std::map<std::pair<std::string, int>, std::vector<ImWchar>> by_face;
    for (ImWchar c : std::exchange(fb.wanted, {}))
        if (auto face = face_with(c)) by_face[*face].push_back(c);
    // Sizes first: adding a font moves the atlas's config records the fonts
    // point at (a rebuild points them back).
    std::vector<std::pair<ImFont*, float>> fonts;
    for (ImFont* font : atlas.Fonts)
        if (font->ConfigData) fonts.emplace_back(font, font->ConfigData->SizePixels);
    bool added = false;
    for (auto& [key, chars] : by_face) {
        auto it = fb.faces.find(key);
        if (it == fb.faces.end()) {
            // A CJK collection is tens of megabytes; read once, when first needed.
            auto bytes = core::file::read(key.first, std::uint64_t{256} << 20);
            if (!bytes) continue;
            it = fb.faces.emplace(key, Fallbacks::Face{std::move(*bytes), key.second}).first;
        }
        std::vector<ImWchar>& range = fb.ranges.emplace_back();
        for (ImWchar c : chars) range.insert(range.end(), {c, c});
        range.push_back(0);
        for (const auto& [font, pixels] : fonts) {
            ImFontConfig cfg;
            cfg.FontDataOwnedByAtlas = false;
            cfg.MergeMode = true;
            cfg.DstFont = font;
            cfg.FontNo = it->second.index;
            cfg.OversampleH = 2;
            cfg.OversampleV = 1;
            atlas.AddFontFromMemoryTTF(it->second.bytes.data(), static_cast<int>(it->second.bytes.size()),
                                       pixels, &cfg, range.data());
        }
        added = true;
    }
    if (!added) return;
    atlas.ClearTexData();
    atlas.Build();
}

}  // namespace

void enable_fallback_glyphs() {
    fallbacks().enabled = true;
    frame::set_atlas_refresh(&refresh_atlas);
}

void want_glyphs(std::string_view utf8) {
    Fallbacks& fb = fallbacks();
    if (!fb.enabled || !ImGui::GetCurrentContext()) return;
    const ImFont* font = ImGui::GetIO().FontDefault;
    if (!font) return;
    const char* p = utf8.data();
    const char* end = utf8.data() + utf8.size();
    while (p < end) {
        unsigned int c = 0;
        const int n = ImTextCharFromUtf8(&c, p, end);
        if (n <= 0) break;
        p += n;
        // The atlas has 16-bit characters only.
        if (c < 0x80 || c > 0xFFFF || c == IM_UNICODE_CODEPOINT_INVALID) continue;
        const auto w = static_cast<ImWchar>(c);
        if (font->FindGlyphNoFallback(w) || !fb.seen.insert(w).second) continue;
        fb.wanted.push_back(w);
    }
}

}  // namespace qy::app::shell

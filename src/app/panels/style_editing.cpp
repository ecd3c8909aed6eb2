#include "app/panels/style_editing.hpp"

#include "app/frame/items.hpp"
#include "app/frame/ui_state.hpp"
#include "app/shell/palette.hpp"
#include "core/json/json.hpp"
#include "core/basics/numeric.hpp"
#include "core/model/object_json.hpp"
#include "core/render/previews.hpp"
#include "core/basics/siphash.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <span>

namespace qy::app::panels {

// [SECTION] Committing styles

core::Rect changed_area(const core::Rect& before, const core::Rect& after) {
    // An all-zero rectangle means there was nothing before; joining it in would stretch the area
    // to the origin. Otherwise the result is the bounding box of both: {10, 10, 20, 20} and {25,
    // 5, 10, 10} give {10, 5, 25, 25}.
    if (before.x == 0 && before.y == 0 && before.w == 0 && before.h == 0) return after;
    const float x = min_number(before.x, after.x);
    const float y = min_number(before.y, after.y);
    const float right = max_number(before.x + before.w, after.x + after.w);
    const float bottom = max_number(before.y + before.h, after.y + after.h);
    return core::Rect{x, y, right - x, bottom - y};
}

// The prototype is stored even when doc is null or the selection is left alone. The first selected
// object is replaced whole by edited, geometry included, so edited must be a changed copy of that
// object whenever apply_to_selection is set.
void commit_style(core::EditGesture& gesture, editor::EditorDoc* doc, shell::Settings& settings,
                  core::Tool tool, bool apply_to_selection, const core::Object& edited) {
    if (is_annotation_tool(tool)) {
        // With no stored style yet, edited itself becomes the prototype; otherwise apply_style
        // carries the new style over to the stored one.
        core::Object proto = settings.style_for(tool).value_or(edited);
        core::tools::apply_style(proto, edited);
        settings.current_styles.insert_or_assign(tool, std::move(proto));
    }
    if (!doc || !apply_to_selection) return;
    // A copy: nothing below may depend on later changes to the selection.
    const std::vector<std::uint64_t> ids = doc->selected;
    if (ids.empty()) return;
    const std::uint64_t primary = ids.front();
    gesture.change(doc->document, std::string(k_change_properties), [&](core::Document& document) {
        for (const std::uint64_t id : ids) {
            core::Object* o = document.find(id);
            if (!o) continue;
            // Must be measured before the object is overwritten, so that the area it used to cover
            // is redrawn too, for example after a thick outline becomes thin.
            const core::Rect before = o->visual_bounds();
            // The other selected objects take only the style, and only when they are of the same
            // kind; those of a different kind stay as they are.
            if (id == primary)
                *o = edited;
            else if (o->kind.index() == edited.kind.index())
                core::tools::apply_style(*o, edited);
            const core::Rect after = o->visual_bounds();
            // A spotlight marks the whole document instead of the joined old and new bounds.
            if (core::is_spotlight(*o))
                document.mark_full();
            else
                document.mark_dirty(changed_area(before, after));
        }
    });
}

// [SECTION] Keys and previews

std::uint64_t hash_obj(const core::Object& object, std::uint32_t extra) {
    // The key covers what the JSON form holds, so a property that is not serialised cannot tell
    // two previews apart.
    core::SipHasher h = core::sip13();
    const std::string text = json::to_json(object, json::Form::Compact);
    h.write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    // The byte 0xFF never occurs in UTF-8, so it marks where the text ends and the number begins.
    h.write_u8(0xFF);
    h.write_u32(extra);
    return h.finish();
}

std::optional<frame::TextureHandle> WindowPreviewTextures::load(std::string_view name,
                                                                const core::RgbaImage& pixels) {
    frame::TextureOptions options;
    options.magnify = frame::TextureFilter::Linear;
    options.minify = frame::TextureFilter::Linear;
    options.mipmaps = false;
    auto handle = m_textures.set_rgba(name, pixels, options);
    if (!handle) return std::nullopt;
    return *handle;
}

void WindowPreviewTextures::free(std::string_view name) { m_textures.remove(name); }

// Works on a copy and gives several kinds small fixed geometry, so that the preview shows the
// style and not the size of the real object. Kinds without a branch keep their own geometry.
core::Object preview_sample(const core::Object& object) {
    core::Object o = object;
    std::visit(
        [](auto& k) {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, core::TextObj>) {
                k.text = "Text";
                // The height is one line of text plus padding on both sides: font size 20 and
                // padding 4 give 28 + 8 = 36.
                k.rect = core::Rect{0, 0, 90, 1.4f * k.style.font.size + 2 * k.padding};
            } else if constexpr (std::is_same_v<K, core::CalloutObj>) {
                k.text = "Abc";
                k.rect = core::Rect{20, 0, 120, 60};
                // Existing tails are kept. The default tip lies left of the box, which starts at x
                // = 20, and below its lower edge at y = 60, so the tail is visible.
                if (k.tails.empty()) k.tails.push_back(core::Point{0, 85});
            } else if constexpr (std::is_same_v<K, core::PenObj>) {
                // A drawn stroke is kept; an empty one becomes a wave of 20 points, with x from 0
                // to 114 and y within 14 of zero.
                if (k.points.empty())
                    for (int i = 0; i < 20; ++i)
                        k.points.push_back(core::Point{6.0f * static_cast<float>(i),
                                                       14.0f * std::sin(0.6f * static_cast<float>(i))});
            } else if constexpr (std::is_same_v<K, core::HighlighterObj>) {
                k.points = {core::Point{0, 0}, core::Point{110, 30}};
            } else if constexpr (std::is_same_v<K, core::StepObj>) {
                k.center = core::Point{k.size, k.size};
            } else if constexpr (std::is_same_v<K, core::BlurObj>) {
                k.rect = core::Rect{0, 0, 100, 60};
            }
        },
        o.kind.base());
    return o;
}

namespace {

bool uses_backdrop(const core::Object& o) {
    return std::holds_alternative<core::BlurObj>(o.kind) ||
           std::holds_alternative<core::MagnifyObj>(o.kind) || core::is_spotlight(o);
}

}  // namespace

// Returns the cached texture or renders and stores a new one. Failures and a width of 0 are not
// cached, so the next call tries again.
std::optional<frame::TextureHandle> preview_tex(PreviewTextures& textures, PreviewCache& cache,
                                                const core::Object& object, std::uint32_t width) {
    // The key comes from the object as passed in, not from the sample, so two objects whose
    // samples look alike still get separate entries.
    const std::uint64_t key = hash_obj(object, width);
    if (auto it = cache.entries.find(key); it != cache.entries.end()) return it->second.texture;

    const core::Object sample = preview_sample(object);
    std::optional<core::RgbaImage> pixels;
    if (width == 0) return std::nullopt;
    if (uses_backdrop(sample))
        pixels = core::render::render_backdrop_preview(sample, width, k_preview_height);
    else
        pixels = core::render::render_preview(sample, width, k_preview_height);
    if (!pixels) return std::nullopt;

    const std::string name = fmt::format("qs-{}", key);
    auto texture = textures.load(name, *pixels);
    if (!texture) return std::nullopt;
    // Checked before the insert, so the new texture survives the purge and the cache can hold
    // k_max_previews + 1 entries. The purge frees everything at once, so callers should ask for a
    // texture again instead of keeping the handle.
    if (cache.entries.size() > PreviewCache::k_max_previews) {
        for (const auto& [k, entry] : cache.entries) textures.free(entry.name);
        cache.entries.clear();
    }
    cache.entries.insert_or_assign(key, PreviewCache::Entry{name, *texture});
    return texture;
}

// [SECTION] Colour controls

namespace {

ImU32 premultiplied(core::Color c) {
    const auto mul = [&](std::uint8_t v) {
        // Adding 127 before the integer division rounds to nearest: 200 at alpha 128 gives (25600
        // + 127) / 255 = 100.
        return static_cast<std::uint8_t>((static_cast<unsigned>(v) * c.a + 127) / 255);
    };
    return shell::to_imgui(shell::Color32{mul(c.r), mul(c.g), mul(c.b), c.a});
}

}  // namespace

core::Color unpremultiply(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    // Alpha 0 would divide by zero, and at alpha 255 there is nothing to undo.
    if (a == 0 || a == 255) return core::Color{r, g, b, a};
    const auto un = [&](std::uint8_t v) {
        // Eight-bit premultiplying loses precision, so a round trip can shift a channel: 200 at
        // alpha 128 is stored as 100 and comes back as 199. A channel larger than its alpha would
        // exceed 255, hence the limit.
        const double x = std::round(static_cast<double>(v) * 255.0 / a);
        return static_cast<std::uint8_t>(std::min(x, 255.0));
    };
    return core::Color{un(r), un(g), un(b), a};
}

std::string hex_text(core::Color c) {
    // The alpha digits appear only when the colour is not opaque: red at alpha 128 reads
    // #FF000080, opaque red #FF0000.
    if (c.a < 255) return fmt::format("#{:02X}{:02X}{:02X}{:02X}", c.r, c.g, c.b, c.a);
    return fmt::format("#{:02X}{:02X}{:02X}", c.r, c.g, c.b);
}

// Layers go from back to front: white, two checker squares in opposite corners, then the colour,
// so the pattern shows through as far as the colour is transparent. A fully transparent colour
// gets a slash on top.
void paint_swatch(ImDrawList* list, ImVec2 min, ImVec2 max, core::Color color) {
    list->AddRectFilled(min, max, shell::to_imgui(shell::k_white), 3.0f);
    const ImVec2 mid((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f);
    list->AddRectFilled(min, mid, shell::to_imgui(shell::k_checker));
    list->AddRectFilled(mid, max, shell::to_imgui(shell::k_checker));
    list->AddRectFilled(min, max, premultiplied(color), 3.0f);
    if (color.a == 0)
        list->AddLine(ImVec2(min.x, max.y), ImVec2(max.x, min.y),
                      shell::to_imgui(shell::k_no_color_slash), 1.5f);
    list->AddRect(min, max, shell::to_imgui(shell::k_color_well_outline), 3.0f, 0, 1.0f);
}

// Call it right after the control's item, because it reads the last item's rectangle, and under
// the same ID stack as the matching BeginPopup. Its two flags live in the window's storage between
// frames.
void toggle_popup(const char* popup_id, bool clicked) {
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID id = ImGui::GetID(popup_id);
    const ImGuiID open_key = id + 1;     // the popup was open in the last frame
    const ImGuiID closing_key = id + 2;  // the press on the control closed it
    // A press outside an open popup closes it before the control sees the
    // press; the click that follows on release must not open it again.
    if (storage->GetBool(open_key) && ImGui::IsMouseClicked(ImGuiMouseButton_Left) &&
        ImGui::IsMouseHoveringRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), false))
        storage->SetBool(closing_key, true);
    if (clicked) {
        if (storage->GetBool(closing_key)) {
            storage->SetBool(closing_key, false);
        } else if (!ImGui::IsPopupOpen(popup_id)) {
            ImGui::OpenPopup(popup_id);
            // The position applies to the next window begun, so BeginPopup has to follow before
            // any other window. It puts the popup's top left corner at the control's bottom left.
            ImGui::SetNextWindowPos(ImVec2(ImGui::GetItemRectMin().x, ImGui::GetItemRectMax().y));
        }
    } else if (!ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
        // With the button up and no click reported, the mark is dropped; left standing, it would
        // swallow the next click that should open the popup.
        storage->SetBool(closing_key, false);
    }
    storage->SetBool(open_key, ImGui::IsPopupOpen(popup_id));
}

// Must directly follow the item that opens it. It sets changed to true on an edit but never clears
// it, so the caller has to initialise it.
void color_menu(const std::vector<core::Color>& my_colors, core::Color& color, bool& changed,
                ImGuiID id) {
    ImGui::PushID(static_cast<int>(id));
    toggle_popup("color-menu", ImGui::IsItemClicked(ImGuiMouseButton_Left));
    ImGui::SetNextWindowSize(ImVec2(230, 0));
    if (!ImGui::BeginPopup("color-menu")) {
        // EndPopup may be called only after BeginPopup returned true, but the pushed ID has to be
        // popped either way.
        ImGui::PopID();
        return;
    }
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4, 4));
    std::vector<core::Color> swatches = my_colors;
    // The list ends with a fully transparent entry, which serves as the choice of no colour.
    swatches.push_back(core::Color{0, 0, 0, 0});
    const float right = ImGui::GetWindowContentRegionMax().x;
    for (std::size_t i = 0; i < swatches.size(); ++i) {
        ImGui::PushID(static_cast<int>(i));
        if (ImGui::InvisibleButton("##swatch", ImVec2(22, 22))) {
            color = swatches[i];
            changed = true;
        }
        paint_swatch(ImGui::GetWindowDrawList(), ImGui::GetItemRectMin(), ImGui::GetItemRectMax(),
                     swatches[i]);
        frame::note_item(fmt::format("swatch {}", hex_text(swatches[i])));
        ImGui::PopID();
        // The right edge the next swatch would have, relative to the window: 4 for the spacing
        // pushed above and 22 for the button, so these must change together. With 8 points of
        // window padding, 230 points hold 8 swatches per row.
        const float next = ImGui::GetItemRectMax().x - ImGui::GetWindowPos().x + 4 + 22;
        if (i + 1 < swatches.size() && next <= right) ImGui::SameLine();
    }
    ImGui::PopStyleVar();
    ImGui::Separator();

    // The picker works on the premultiplied colour, as the toolkit draws it.
    const float a = color.a / 255.0f;
    float rgba[4] = {color.r / 255.0f * a, color.g / 255.0f * a, color.b / 255.0f * a, a};
    ImGui::SetNextItemWidth(-1);
    if (ImGui::ColorPicker4("##picker", rgba,
                            ImGuiColorEditFlags_AlphaBar | ImGuiColorEditFlags_NoSidePreview |
                                ImGuiColorEditFlags_NoInputs)) {
        const auto byte = [](float v) {
            return qy::saturate_cast<std::uint8_t>(std::round(std::clamp(v, 0.0f, 1.0f) * 255.0f));
        };
        color = unpremultiply(byte(rgba[0]), byte(rgba[1]), byte(rgba[2]), byte(rgba[3]));
        changed = true;
    }

    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Hex");
    ImGui::SameLine();
    // Read after the picker has run, so the hex and opacity fields show its change in the same
    // frame.
    std::string hex = hex_text(color);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%s", hex.c_str());
    ImGui::SetNextItemWidth(90);
    if (ImGui::InputText("##hex", buffer, sizeof buffer)) {
        // Text that does not parse, such as a half-typed value, leaves the colour alone. While the
        // field is active ImGui keeps its own editing text, so refilling the buffer each frame
        // does not disturb typing.
        if (auto parsed = core::Color::from_hex(buffer)) {
            color = *parsed;
            changed = true;
        }
    }
    frame::note_item("Hex field");
    ImGui::SameLine();
    float percent = static_cast<float>(color.a) / 255.0f * 100.0f;
    ImGui::SetNextItemWidth(-1);
    if (ImGui::DragFloat("##opacity", &percent, 1.0f, 0.0f, 100.0f, "%.0f%%",
                         ImGuiSliderFlags_AlwaysClamp)) {
        // Only alpha changes here. 50 percent gives 127.5, rounded to 128, which is shown as 50
        // percent again.
        color.a = qy::saturate_cast<std::uint8_t>(
            std::clamp(std::round(percent / 100.0f * 255.0f), 0.0f, 255.0f));
        changed = true;
    }
    frame::note_item("Opacity field");

    if (ImGui::Button("Pick from Image\xE2\x80\xA6")) {
        // The id is the one color_button looks for later, so the colour returns to the button
        // whose menu started the pick. The menu closes at once to leave the image free for the
        // click.
        begin_eyedropper(ImGui::GetCurrentContext(), id);
        ImGui::CloseCurrentPopup();
    }
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("Click a point of the image to use its colour (Esc cancels)");
    frame::note_item("Pick from Image\xE2\x80\xA6");
    ImGui::EndPopup();
    ImGui::PopID();
}

bool color_button(std::string_view label, core::Color& color,
                  const std::vector<core::Color>& my_colors) {
    bool changed = false;
    // The label scopes the ID, so two buttons with the same label under one parent would share
    // their menu and eyedropper result.
    ImGui::PushID(label.data(), label.data() + label.size());
    const ImGuiID id = ImGui::GetID("##color");
    ImGui::InvisibleButton("##color", ImVec2(36, 20));
    const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    frame::note_item(fmt::format("color {}", label), min, max, ImGui::IsItemHovered(),
                     ImGui::IsItemClicked());
    // Collected before the swatch is painted, so the new colour shows at once. Only red, green and
    // blue are taken; the opacity stays as it was set.
    if (auto picked = take_eyedropper_result(ImGui::GetCurrentContext(), id)) {
        color.r = picked->r;
        color.g = picked->g;
        color.b = picked->b;
        changed = true;
    }
    paint_swatch(ImGui::GetWindowDrawList(), min, max, color);
    // The menu belongs to the swatch, the label comes after it.
    color_menu(my_colors, color, changed, id);
    if (!label.empty()) {
        ImGui::SameLine();
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(label.data(), label.data() + label.size());
    }
    ImGui::PopID();
    return changed;
}

// [SECTION] Pick from the image

namespace {

struct EyedropperMemory {
    // The control waiting for a colour; empty when no pick is running. A new pick replaces it.
    std::optional<ImGuiID> pending;                           // "qy-eyedropper-pending"
    // A finished pick with the control it belongs to, kept until that control takes it or a later
    // pick overwrites it.
    std::optional<std::pair<ImGuiID, core::Color>> result;  // "qy-eyedropper-result"
};

EyedropperMemory& memory(ImGuiContext* context) {
    return frame::ui_state<EyedropperMemory>(context);
}

}  // namespace

std::optional<ImGuiID> eyedropper_pending(ImGuiContext* context) {
    return memory(context).pending;
}

void begin_eyedropper(ImGuiContext* context, ImGuiID id) { memory(context).pending = id; }

void finish_eyedropper(ImGuiContext* context, std::optional<core::Color> picked) {
    EyedropperMemory& m = memory(context);
    // Without a waiting control the colour is dropped, and a cancelled pick passes none. The id
    // has to be copied before pending is reset.
    if (m.pending && picked) m.result = std::pair(*m.pending, *picked);
    m.pending.reset();
}

std::optional<core::Color> take_eyedropper_result(ImGuiContext* context, ImGuiID id) {
    EyedropperMemory& m = memory(context);
    // A result for another control stays in place for its owner; a matching one is removed below,
    // so it is delivered only once.
    if (!m.result || m.result->first != id) return std::nullopt;
    const core::Color c = m.result->second;
    m.result.reset();
    return c;
}

}  // namespace qy::app::panels

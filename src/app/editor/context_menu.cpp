/*
 * Turns the state of an open document into the right-click menu and keeps the selection in step
 * with the click. The order matters: select_for_context_menu changes the selection first, then
 * context_menu_entries reads it to decide which entries exist and which are enabled, and
 * context_menu hands them to the menu layer. The entries carry ready-made actions, so nothing here
 * edits the document; only the selection is written.
 */
#include "app/editor/context_menu.hpp"

#include "app/editor/editor_doc.hpp"
#include "core/basics/overload.hpp"

#include <imgui.h>

#include <algorithm>

namespace qy::app::editor {

namespace a = vocabulary::action;
using vocabulary::button;
using vocabulary::MenuEntry;
using vocabulary::separator;
using vocabulary::submenu;

// The visit has no catch-all handler, so a new object kind does not compile until it is given a
// tool or nullopt here.
std::optional<core::Tool> tool_for_object(const core::Object& object) {
    using T = core::Tool;
    return std::visit(
        Overload{
            [](const core::ArrowObj& k) -> std::optional<T> {
                // Both ends must be bare to count as a line; a head at just one end still gives
                // Arrow.
                return k.start_head == core::ArrowHead::None && k.end_head == core::ArrowHead::None
                           ? T::Line
                           : T::Arrow;
            },
            [](const core::ShapeObj&) -> std::optional<T> { return T::Shape; },
            [](const core::TextObj&) -> std::optional<T> { return T::Text; },
            [](const core::CalloutObj&) -> std::optional<T> { return T::Callout; },
            [](const core::StampObj&) -> std::optional<T> { return T::Stamp; },
            [](const core::ImageObj&) -> std::optional<T> { return std::nullopt; },
            [](const core::PenObj&) -> std::optional<T> { return T::Pen; },
            [](const core::HighlighterObj&) -> std::optional<T> { return T::Highlighter; },
            [](const core::StepObj&) -> std::optional<T> { return T::Step; },
            [](const core::BlurObj&) -> std::optional<T> { return T::Blur; },
            [](const core::MagnifyObj&) -> std::optional<T> { return T::Magnify; },
            [](const core::SpotlightObj&) -> std::optional<T> { return T::Spotlight; },
            [](const core::SimplifyObj&) -> std::optional<T> { return T::Simplify; },
        },
        object.kind.base());
}

// Entries that need selected objects are greyed out rather than left out, so the upper part of the
// menu keeps its layout. The single-object and pixel-selection groups are added only when they
// apply.
std::vector<MenuEntry> context_menu_entries(const EditorDoc& doc) {
    const bool any = !doc.selected.empty();
    const auto when = [](MenuEntry e, bool enabled) {
        e.enabled = enabled;
        return e;
    };
    std::vector<MenuEntry> out;
    out.push_back(when(button("Cut", a::Cut{}), any));
    out.push_back(button("Copy", a::Copy{}));
    out.push_back(button("Paste", a::Paste{}));
    out.push_back(when(button("Duplicate", a::Duplicate{}), any));
    out.push_back(when(button("Delete", a::Delete{}), any));
    out.push_back(separator());

    // The submenu is disabled as a whole; its own entries carry no condition.
    out.push_back(when(submenu("Arrange", {button("Bring to Front", a::BringToFront{}),
                                           button("Bring Forward", a::BringForward{}),
                                           button("Send Backward", a::SendBackward{}),
                                           button("Send to Back", a::SendToBack{})}),
                       any));
    std::vector<MenuEntry> align;
    // Indexed by the numeric value of AlignMode, so the order here must follow the enum and
    // k_align_mode_count must not exceed these eight labels. Code 3, for instance, pairs "Top"
    // with the mode whose value is 3.
    const char* const align_labels[] = {"Left",   "Center", "Right",
                                        "Top",    "Middle", "Bottom",
                                        "Distribute Horizontally", "Distribute Vertically"};
    for (std::uint8_t code = 0; code < a::k_align_mode_count; ++code)
        align.push_back(button(align_labels[code], a::Align{static_cast<a::AlignMode>(code)}));
    out.push_back(when(submenu("Align", std::move(align)), any));
    out.push_back(when(button("Flatten", a::Flatten{}), any));
    // Styles and locking are offered for exactly one object. The lookup also covers an id whose
    // object has gone, which adds nothing.
    if (doc.selected.size() == 1)
        if (const core::Object* o = doc.document.find(doc.selected.front())) {
            // A picture has no tool, so it gets no style entries but can still be locked.
            if (const auto tool = tool_for_object(*o)) {
                // Each action gets its own clone, so it does not point into the document, which
                // may change before the action is handled.
                out.push_back(button("Add to Quick Styles", a::AddToQuickStyles{*tool, o->clone()}));
                out.push_back(button("Add to Favorites", a::AddToFavorites{*tool, o->clone()}));
            }
            // The label names the change, and the flag is the new state: a locked object shows
            // Unlock and sends false.
            out.push_back(o->locked ? button("Unlock", a::SetLocked{false})
                                    : button("Lock", a::SetLocked{true}));
        }

    if (doc.pixel_selection) {
        out.push_back(separator());
        out.push_back(button("Crop to Selection", a::CropToSelection{}));
        out.push_back(button("Delete Pixels", a::DeletePixels{}));
        out.push_back(button("Fill Selection", a::FillSelection{}));
        out.push_back(button("Blur Selection", a::BlurSelection{}));
        out.push_back(button("Invert Selection", a::InvertSelection{}));
    }
    out.push_back(separator());
    out.push_back(button("Select All", a::SelectAll{}));
    out.push_back(button("Grab Text", a::GrabText{}));
    out.push_back(button("Copy All (flattened)", a::CopyAll{}));
    return out;
}

void context_menu(const EditorDoc& doc, std::vector<vocabulary::Action>& actions) {
    // An item without height that only widens the pop-up, so short labels do not make it narrower
    // than the minimum.
    ImGui::Dummy(ImVec2(k_context_menu_min_width, 0.0f));
    std::vector<MenuEntry> entries = context_menu_entries(doc);
    vocabulary::draw_entries(entries, actions);
}

void select_for_context_menu(EditorDoc& doc, core::Point p, float tolerance) {
    // Topmost first, skipping locked objects.
    for (auto it = doc.document.objects.rbegin(); it != doc.document.objects.rend(); ++it) {
        // A locked object lets the click through to an unlocked one beneath it.
        if (it->locked || !it->hit_test(p.x, p.y, tolerance)) continue;
        // A click on a member of a group keeps the whole group, so the menu acts on all of it:
        // with 3 and 5 selected, hitting 5 changes nothing, while hitting 7 leaves only 7.
        if (std::find(doc.selected.begin(), doc.selected.end(), it->id) == doc.selected.end())
            doc.selected = {it->id};
        // Stops at the first hit even if it was already selected; otherwise an object underneath
        // would take over the selection.
        return;
    }
}

}  // namespace qy::app::editor

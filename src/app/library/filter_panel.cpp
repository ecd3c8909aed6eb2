/*
 * Draws a search field and a column of filter rows over a library, and turns clicks into changes
 * of one lib::Query. The panel keeps no state of its own: each frame it recounts the items,
 * compares the query with what each row stands for to pick the highlight, and draws. A click goes
 * through row(), which clears the filters before it applies the row's own change, so filters of
 * two rows are not combined here. The search text is edited apart from this and survives such
 * clicks.
 */
#include "app/library/filter_panel.hpp"

#include "app/frame/items.hpp"
#include "app/library/library_ui.hpp"
#include "app/shell/icons.hpp"
#include "app/shell/theme.hpp"
#include "core/library/store.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>

namespace qy::app::library_ui {

namespace lib = core::library;
using core::CaptureType;

// Has to cover the same fields that no_filter() tests. A filter added to only one of the two would
// either survive a click on another row or leave "All Captures" highlighted while it is active.
void reset_filter(lib::Query& q) {
    q.app.reset();
    q.website.reset();
    q.tag.reset();
    q.date = lib::DateFilter::Any;
    q.flagged_only = false;
    q.trash = false;
    q.kind.reset();
    q.capture_type.reset();
}

bool no_filter(const lib::Query& q) {
    return !q.app && !q.website && !q.tag && q.date == lib::DateFilter(lib::DateFilter::Any) &&
           !q.flagged_only && !q.trash && !q.kind && !q.capture_type;
}

std::string month_label(std::int64_t year, unsigned month) {
    static constexpr std::array<const char*, 12> names = {
        "January", "February", "March",     "April",   "May",      "June",
        "July",    "August",   "September", "October", "November", "December"};
    if (month < 1 || month > 12) return {};
    // The array counts from 0 and months from 1: month 3 of 2025 reads names[2] and gives "March
    // 2025". The check above also keeps month 0 from wrapping to a huge index.
    return std::string(names[month - 1]) + " " + std::to_string(year);
}

std::vector<CaptureType> capture_type_rows(const lib::Library& library) {
    // Which of the few types occur, then only those sorted: drawn every
    // frame the section is open, over every item.
    constexpr std::size_t n = core::EnumCodes<CaptureType>::codes.size();
    std::array<bool, n> seen{};
    for (const auto& item : library.items) {
        const auto i = static_cast<std::size_t>(item.capture_type);
        // The enum's numeric value is the index, which takes the values to run from 0 to n - 1;
        // one beyond that is skipped rather than written past the array.
        if (i < n) seen[i] = true;
    }
    std::vector<CaptureType> types;
    for (std::size_t i = 0; i < n; ++i)
        if (seen[i]) types.push_back(static_cast<CaptureType>(i));
    // The types arrive in enum order, and the stable sort keeps that order between equal labels.
    std::stable_sort(types.begin(), types.end(), [](CaptureType a, CaptureType b) {
        return core::label(a) < core::label(b);
    });
    return types;
}

FixedCounts fixed_counts(const lib::Library& library) {
    FixedCounts c;
    for (const auto& item : library.items) {
        // A trashed item counts for the trash alone: a flagged image in the trash adds 1 to trash
        // and nothing to all, images or flagged.
        if (item.in_trash()) {
            ++c.trash;
            continue;
        }
        ++c.all;
        switch (item.kind) {
            case lib::ItemKind::Image: ++c.images; break;
            case lib::ItemKind::Video: ++c.videos; break;
            case lib::ItemKind::Gif: ++c.gifs; break;
        }
        // Flagged overlaps the kinds: a flagged GIF raises all, gifs and flagged.
        if (item.flagged) ++c.flagged;
    }
    return c;
}

bool same_tag(const std::string& row, const std::string& chosen) {
    return lib::lower_case(row) == lib::lower_case(chosen);
}

namespace {

// The search field with the magnifier drawn before its hint (the UI font
// has no emoji).
void search_field(lib::Query& q) {
    ImGui::SetNextItemWidth(-1);
    char buffer[512];
    // Up to 511 bytes of the text fit, plus the closing zero. The query is written back only when
    // the field reports an edit, so a longer text shows shortened but stays whole until then.
    const std::size_t n = std::min(q.text.size(), sizeof buffer - 1);
    std::copy_n(q.text.data(), n, buffer);
    buffer[n] = 0;
    // Taken before the field is submitted, because that moves the cursor on and the icon is placed
    // from the field's top left corner.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    if (ImGui::InputTextWithHint("##lib-search", "     Search captures", buffer, sizeof buffer))
        q.text = buffer;
    frame::note_item("lib-search");
    // The icon lies over the blanks that start the hint, so it is drawn only while the text is
    // empty. A field 20 pixels high puts the 14 pixel icon 3 pixels down.
    if (q.text.empty()) {
        const float h = ImGui::GetFrameHeight();
        const ImVec4 weak = ImGui::GetStyle().Colors[ImGuiCol_TextDisabled];
        shell::DrawListPainter painter(ImGui::GetWindowDrawList());
        shell::paint(painter, at.x + 6, at.y + (h - 14) / 2, 14, 14, shell::tool_icon(14),
                     shell::Color32{static_cast<std::uint8_t>(weak.x * 255),
                                    static_cast<std::uint8_t>(weak.y * 255),
                                    static_cast<std::uint8_t>(weak.z * 255), 255});
    }
    ImGui::Dummy(ImVec2(0, 6));
}

// The change must follow the reset, which would wipe it otherwise. The caller works out `selected`
// before the click, so the clicked row's highlight follows in the next frame. `change` is called
// before row() returns, which is why callers may capture loop variables by reference.
template <typename Change>
void row(bool selected, const std::string& label, std::optional<std::size_t> count, lib::Query& q,
         Change change) {
    ImGui::PushID(label.c_str());
    if (sidebar_item(selected, label, count)) {
        reset_filter(q);
        change(q);
    }
    ImGui::PopID();
}

void heading(const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyle().Colors[ImGuiCol_TextDisabled]);
    ImGui::PushFont(shell::font({11.5f}));
    ImGui::TextUnformatted(text);
    ImGui::PopFont();
    ImGui::PopStyleColor();
}

}  // namespace

void filter_panel(lib::Query& q, const lib::Library& library) {
    search_field(q);
    const FixedCounts c = fixed_counts(library);
    using K = lib::ItemKind;
    row(no_filter(q), "All Captures", c.all, q, [](lib::Query&) {});
    row(q.kind == K::Image && !q.trash, "Images", c.images, q, [](lib::Query& x) { x.kind = K::Image; });
    row(q.kind == K::Video && !q.trash, "Videos", c.videos, q, [](lib::Query& x) { x.kind = K::Video; });
    row(q.kind == K::Gif && !q.trash, "GIFs", c.gifs, q, [](lib::Query& x) { x.kind = K::Gif; });
    row(q.flagged_only, "Flagged", c.flagged, q, [](lib::Query& x) { x.flagged_only = true; });
    ImGui::Separator();
    heading("Date");
    using D = lib::DateFilter;
    const std::pair<const char*, D::Kind> dates[] = {{"Today", D::Today},
                                                      {"Yesterday", D::Yesterday},
                                                      {"This Week", D::ThisWeek},
                                                      {"This Month", D::ThisMonth},
                                                      {"This Year", D::ThisYear}};
    for (const auto& [label, kind] : dates)
        row(q.date == D(kind), label, std::nullopt, q, [kind = kind](lib::Query& x) { x.date = kind; });
    if (ImGui::CollapsingHeader("By Month")) {
        for (const auto& m : library.months()) {
            const auto f = D::in_month(static_cast<std::int32_t>(m.year), m.month);
            row(q.date == f, month_label(m.year, m.month), m.count, q,
                [f](lib::Query& x) { x.date = f; });
        }
    }
    ImGui::Separator();
    if (ImGui::CollapsingHeader("Applications", ImGuiTreeNodeFlags_DefaultOpen))
        for (const auto& [name, n] : library.apps())
            row(q.app == name, name, n, q, [&name = name](lib::Query& x) { x.app = name; });
    if (ImGui::CollapsingHeader("Websites"))
        for (const auto& [name, n] : library.websites())
            row(q.website == name, name, n, q, [&name = name](lib::Query& x) { x.website = name; });
    // Tags match without regard to case, while the application and website rows compare exactly.
    // q.tag is tested first because it may hold nothing to dereference.
    if (ImGui::CollapsingHeader("Tags", ImGuiTreeNodeFlags_DefaultOpen))
        for (const auto& [tag, n] : library.tags())
            row(q.tag && same_tag(tag, *q.tag), tag, n, q, [&tag = tag](lib::Query& x) { x.tag = tag; });
    if (ImGui::CollapsingHeader("Capture Type"))
        for (const CaptureType t : capture_type_rows(library))
            row(q.capture_type == t, std::string(core::label(t)), std::nullopt, q,
                [t](lib::Query& x) { x.capture_type = t; });
    ImGui::Separator();
    row(q.trash, "Trash", c.trash, q, [](lib::Query& x) { x.trash = true; });
}

}  // namespace qy::app::library_ui

/*
 * Gives selections and share destinations their display labels, builds new presets and lists the
 * built-in ones. The built-in list goes through make, so each entry starts from the member
 * defaults of CapturePreset with its own id, and the code then changes only what differs. The
 * special members and comparisons of the two variant types are also defined here, which keeps that
 * code out of the including files.
 */
#include "core/model/presets.hpp"

#include "core/basics/overload.hpp"
#include "core/basics/temp_files.hpp"

#include <fmt/format.h>

#include <array>

namespace qy::core {

namespace {

// Indexed by the variant index, so the order must match the alternatives of SelectionKind. The
// "Fixed Region" entry only keeps the later ones in place, since label handles that kind before
// the lookup.
constexpr std::array<std::string_view, 13> k_selection_labels = {
    "Region",    "Window",       "Fullscreen",   "All Screens",     "Scrolling Window",
    "Panoramic", "Menu",         "Fixed Region", "Previous Region", "Clipboard",
    "Grab Text", "Step Capture", "Webcam"};

}  // namespace

std::string SelectionKind::label() const {
    if (const auto* f = std::get_if<FixedRegion>(this))
        return fmt::format("Fixed Region {}\u00D7{}", f->width, f->height);
    return std::string(k_selection_labels[index()]);
}

std::string ShareDestination::label() const {
    // There is no catch-all handler, so adding an alternative without a label stops the build.
    return std::visit(Overload{
                          [](const File&) { return std::string("File"); },
                          [](const Clipboard&) { return std::string("Clipboard"); },
                          [](const Program& p) { return "Open in " + p.program; },
                          [](const Email&) { return std::string("Email"); },
                          [](const Print&) { return std::string("Print"); },
                          [](const Ftp&) { return std::string("FTP"); },
                          [](const Reveal&) { return std::string("Show in Folder"); },
                      },
                      base());
}

CapturePreset CapturePreset::make(std::string name, CaptureMode mode, SelectionKind selection) {
    CapturePreset p;
    // Each call draws a new id, so two presets made from the same arguments do not compare equal.
    p.id = fresh_uuid_hex();
    p.name = std::move(name);
    p.mode = mode;
    p.selection = std::move(selection);
    return p;
}

std::vector<CapturePreset> CapturePreset::defaults() {
    using S = SelectionKind;
    auto preset = [](const char* name, CaptureMode mode, auto kind, const char* hotkey) {
        CapturePreset p = make(name, mode, S(kind));
        // The test matters: assigning a null pointer to the string is undefined, while skipping it
        // leaves hotkey empty, meaning no shortcut.
        if (hotkey) p.hotkey = hotkey;
        return p;
    };
    std::vector<CapturePreset> list;
    list.push_back(preset("All-in-One", CaptureMode::AllInOne, S::Region{}, "Ctrl+Shift+C"));
    list.push_back(preset("Region Image", CaptureMode::Image, S::Region{}, "Ctrl+Shift+S"));
    list.push_back(preset("Screen Video", CaptureMode::Video, S::Region{}, "Ctrl+Shift+V"));
    list.push_back(preset("Window", CaptureMode::Image, S::Window{}, "Ctrl+Shift+W"));
    list.push_back(preset("Fullscreen", CaptureMode::Image, S::Fullscreen{}, nullptr));
    list.push_back(preset("Scrolling Window", CaptureMode::Image, S::ScrollingWindow{}, nullptr));
    list.push_back(preset("Panoramic", CaptureMode::Image, S::Panoramic{}, nullptr));

    CapturePreset menu = preset("Menu (delayed)", CaptureMode::Image, S::Menu{}, "Ctrl+Shift+E");
    // Only the switch is set; the countdown keeps its default of 5 seconds.
    menu.delay.enabled = true;
    list.push_back(std::move(menu));

    CapturePreset grab = preset("Grab Text", CaptureMode::Image, S::GrabText{}, "Ctrl+Shift+T");
    grab.copy_text_only = true;
    list.push_back(std::move(grab));

    list.push_back(preset("Step Capture", CaptureMode::Image, S::StepCapture{}, nullptr));

    CapturePreset fixed =
        preset("Fixed 1280\u00D7720", CaptureMode::Image, S::FixedRegion{1280, 720}, nullptr);
    // Copying is on by default, so it has to be turned off explicitly.
    fixed.copy_to_clipboard = false;
    list.push_back(std::move(fixed));

    CapturePreset to_file = preset("Region to File", CaptureMode::Image, S::Region{}, nullptr);
    // The default would open the editor; here the file destination below takes the result instead.
    to_file.open_in = OpenIn::None;
    // No folder means the default save folder, and the final false means no save dialog is
    // requested.
    to_file.share.push_back(
        ShareDestination::File{std::nullopt, "Capture {datetime}", ImageFormat::Png, false});
    list.push_back(std::move(to_file));

    CapturePreset shadow = preset("Region with Shadow", CaptureMode::Image, S::Region{}, nullptr);
    shadow.effects.push_back(Effect{Effect::RoundCorners{10.0f}});
    shadow.effects.push_back(Effect{Effect::Shadow{Color{0, 0, 0, 255}, 0.4f, 0.0f, 8.0f, 16.0f}});
    list.push_back(std::move(shadow));
    return list;
}

// A default-constructed selection holds the first alternative, Region, so reordering the variant
// would change the default.
SelectionKind::SelectionKind() = default;
SelectionKind::SelectionKind(const SelectionKind&) = default;
SelectionKind::SelectionKind(SelectionKind&&) noexcept = default;
SelectionKind& SelectionKind::operator=(const SelectionKind&) = default;
SelectionKind& SelectionKind::operator=(SelectionKind&&) noexcept = default;
SelectionKind::~SelectionKind() = default;
// Compares the variants through base(), because comparing the objects themselves would call this
// operator again without end. Two fixed regions are equal only when width and height both match.
bool SelectionKind::operator==(const SelectionKind& o) const { return base() == o.base(); }

// The default here is likewise the first alternative: a File with no folder, an empty pattern and
// PNG format.
ShareDestination::ShareDestination() = default;
ShareDestination::ShareDestination(const ShareDestination&) = default;
ShareDestination::ShareDestination(ShareDestination&&) noexcept = default;
ShareDestination& ShareDestination::operator=(const ShareDestination&) = default;
ShareDestination& ShareDestination::operator=(ShareDestination&&) noexcept = default;
ShareDestination::~ShareDestination() = default;
bool ShareDestination::operator==(const ShareDestination& o) const { return base() == o.base(); }

}  // namespace qy::core

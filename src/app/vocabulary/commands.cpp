/*
 * Keeps a compile-time table with one row of label, shortcuts and menu per alternative of
 * ActionVariant, and turns its text into names, messages and key bindings. Each row is a template
 * specialisation keyed by the action's type; the table gathers them in variant order, so an
 * action's index alone finds its row. The names and messages are built from the label of a row,
 * while the parser reads the "Cmd+Shift+Z" notation the rows use. The table is constant and no
 * other state is kept, so the functions can be called in any order.
 */
#include "app/vocabulary/commands.hpp"

#include <array>

namespace qy::app::vocabulary {

namespace {

namespace a = action;
using M = MenuId;
constexpr bool no = false;

// A row per alternative; the primary template stops the build for an
// alternative that has none.
template <class T>
inline constexpr bool k_has_row = false;
template <class T>
constexpr Command k_row = [] {
    // The condition depends on T, so it is checked only when this primary template is
    // instantiated. k_has_row stays false even for commands that do have a row, because their
    // explicit specialisations bypass this lambda.
    static_assert(k_has_row<T>, "a command without a row in the command table");
    return Command{};
}();

// clang-format off
// [SECTION] Capture, files
template <> constexpr Command k_row<a::CaptureWithPreset>{{}, {}, {}, M::Capture};
// An empty row leaves all fields at their defaults, but it must still be written out: the table
// below instantiates a row for every alternative, and a missing one stops the build.
template <> constexpr Command k_row<a::CaptureWithPresetNamed>{};
template <> constexpr Command k_row<a::RepeatLastCapture>{"Repeat Last Capture", {}, {}, M::Capture};
template <> constexpr Command k_row<a::WebcamPhoto>{"Webcam Photo", {}, {}, M::Capture};
template <> constexpr Command k_row<a::ShowCaptureWindow>{"Capture Window\u2026", {}, {}, M::Capture};
template <> constexpr Command k_row<a::NewImage>{"New Image\u2026", "Cmd+N", {}, M::File};
template <> constexpr Command k_row<a::NewFromClipboard>{"New from Clipboard", "Cmd+Shift+N", {}, M::File};
template <> constexpr Command k_row<a::Open>{"Open\u2026", "Cmd+O", {}, M::File};
template <> constexpr Command k_row<a::OpenPath>{{}, {}, {}, M::File};
template <> constexpr Command k_row<a::Save>{"Save", "Cmd+S", {}, M::File};
template <> constexpr Command k_row<a::SaveAs>{"Save As\u2026", "Cmd+Shift+S", {}, M::File};
template <> constexpr Command k_row<a::Export>{"Export\u2026", "Cmd+Shift+E", {}, M::File};
template <> constexpr Command k_row<a::ExportGuide>{"Export as Guide (HTML, Word, PowerPoint, Markdown)\u2026", {}, {}, M::File};
template <> constexpr Command k_row<a::SaveAll>{"Save All", "Cmd+Alt+S", {}, M::File};
template <> constexpr Command k_row<a::Close>{"Close", "Cmd+W", {}, M::File};
template <> constexpr Command k_row<a::CloseAll>{"Close All", "Cmd+Alt+W", {}, M::File};
template <> constexpr Command k_row<a::Print>{"Print\u2026", "Cmd+P", {}, M::File};
template <> constexpr Command k_row<a::BatchConvert>{"Batch Convert\u2026", {}, {}, M::File};
template <> constexpr Command k_row<a::Preferences>{"Preferences\u2026", "Cmd+,", {}, M::File};
template <> constexpr Command k_row<a::Quit>{"Quit Quillotype", "Cmd+Q", {}, M::File};

// [SECTION] Edit
template <> constexpr Command k_row<a::Undo>{"Undo", "Cmd+Z", {}, M::Edit};
// The third field is a second shortcut for the same command; here both Cmd+Shift+Z and Cmd+Y are
// listed.
template <> constexpr Command k_row<a::Redo>{"Redo", "Cmd+Shift+Z", "Cmd+Y", M::Edit};
// Cut, Copy and Paste are the only rows that set the two trailing flags; the others leave them at
// their defaults.
template <> constexpr Command k_row<a::Cut>{"Cut", "Cmd+X", {}, M::Edit, true, true};
template <> constexpr Command k_row<a::Copy>{"Copy", "Cmd+C", {}, M::Edit, true, true};
template <> constexpr Command k_row<a::CopyAll>{"Copy All", "Cmd+Alt+C", {}, M::Edit};
template <> constexpr Command k_row<a::Paste>{"Paste", "Cmd+V", {}, M::Edit, true, true};
template <> constexpr Command k_row<a::Duplicate>{"Duplicate", "Cmd+Shift+D", {}, M::Edit};
template <> constexpr Command k_row<a::Delete>{"Delete", {}, {}, M::Edit};
template <> constexpr Command k_row<a::SelectAll>{"Select All", "Cmd+A", {}, M::Edit};
template <> constexpr Command k_row<a::DeselectAll>{"Deselect All", "Cmd+D", {}, M::Edit};
template <> constexpr Command k_row<a::InvertSelection>{"Invert Selection", "Cmd+Shift+I", {}, M::Edit};

// [SECTION] Objects
template <> constexpr Command k_row<a::BringToFront>{"Bring to Front", {}, {}, M::Edit};
template <> constexpr Command k_row<a::SendToBack>{"Send to Back", {}, {}, M::Edit};
template <> constexpr Command k_row<a::BringForward>{"Bring Forward", {}, {}, M::Edit};
template <> constexpr Command k_row<a::SendBackward>{"Send Backward", {}, {}, M::Edit};
template <> constexpr Command k_row<a::Flatten>{"Flatten", "Cmd+Shift+T", {}, M::Edit};
template <> constexpr Command k_row<a::FlattenAll>{"Flatten All", {}, {}, M::Edit};
template <> constexpr Command k_row<a::AddToQuickStyles>{};
template <> constexpr Command k_row<a::AddToFavorites>{};
template <> constexpr Command k_row<a::SetLocked>{};
// One row serves all eight alignment modes, because the lookup goes by the type of the action and
// not by its payload.
template <> constexpr Command k_row<a::Align>{"Align", {}, {}, M::Edit};

// [SECTION] Image
template <> constexpr Command k_row<a::Crop>{"Crop", "Cmd+K", {}, M::Image};
template <> constexpr Command k_row<a::CropToSelection>{"Crop to Selection", {}, {}, M::Image};
template <> constexpr Command k_row<a::Trim>{"Trim", "Cmd+Shift+X", {}, M::Image};
template <> constexpr Command k_row<a::ResizeImage>{"Resize Image\u2026", "Cmd+Shift+R", {}, M::Image};
template <> constexpr Command k_row<a::CanvasSize>{"Canvas Size\u2026", {}, {}, M::Image};
// The shortcut turns clockwise; the menu's "Rotate Left" has none.
template <> constexpr Command k_row<a::Rotate90>{"Rotate Right", "Cmd+R", {}, M::Image};
template <> constexpr Command k_row<a::Rotate180>{"Rotate 180\u00B0", {}, {}, M::Image};
template <> constexpr Command k_row<a::RotateArbitrary>{"Rotate\u2026", {}, {}, M::Image};
template <> constexpr Command k_row<a::FlipHorizontal>{"Flip Horizontal", {}, {}, M::Image};
template <> constexpr Command k_row<a::FlipVertical>{"Flip Vertical", {}, {}, M::Image};
template <> constexpr Command k_row<a::ExpandCanvas>{"Expand Canvas to Fit Objects", {}, {}, M::Image};
template <> constexpr Command k_row<a::FillSelection>{};
template <> constexpr Command k_row<a::DeletePixels>{};
template <> constexpr Command k_row<a::BlurSelection>{};
template <> constexpr Command k_row<a::SmartRedact>{"Smart Redact\u2026", {}, {}, M::Image};
template <> constexpr Command k_row<a::AutoSimplify>{"Auto Simplify", {}, {}, M::Image};
template <> constexpr Command k_row<a::GrabText>{"Grab Text", "Cmd+Shift+G", {}, M::Image};
template <> constexpr Command k_row<a::CombineImages>{"Combine Images\u2026", {}, {}, M::Image};
template <> constexpr Command k_row<a::CreateFromTemplate>{"Create from Template\u2026", {}, {}, M::Image};
// The menu is set per row, independently of the section: this command sits among the image
// commands but belongs to the Share menu.
template <> constexpr Command k_row<a::AnimatedGif>{"Animated GIF\u2026", {}, {}, M::Share};
template <> constexpr Command k_row<a::CreateVideoFromImages>{"Create Video from Images\u2026", {}, {}, M::Image};

// [SECTION] View and navigation
template <> constexpr Command k_row<a::ZoomIn>{"Zoom In", "Cmd++", "Cmd+=", M::View};
template <> constexpr Command k_row<a::ZoomOut>{"Zoom Out", "Cmd+-", {}, M::View};
template <> constexpr Command k_row<a::ActualSize>{"Actual Size", "Cmd+0", {}, M::View};
template <> constexpr Command k_row<a::ZoomToFit>{"Zoom to Fit", "Cmd+Shift+0", {}, M::View};
template <> constexpr Command k_row<a::ShowLibrary>{"Library", "Cmd+1", {}, M::View};
template <> constexpr Command k_row<a::ShowEditor>{"Editor", {}, {}, M::View};
template <> constexpr Command k_row<a::ToggleProperties>{"Show/Hide Properties", "Cmd+3", {}, M::View};
template <> constexpr Command k_row<a::ToggleEffects>{"Show/Hide Effects", "Cmd+2", {}, M::View};
template <> constexpr Command k_row<a::ToggleSidebar>{"Show/Hide Sidebar", "Cmd+Alt+T", {}, M::View};
// The key opens the first article; the menu lists every article.
template <> constexpr Command k_row<a::ShowHelp>{"Help", "F1", {}, M::Help};
template <> constexpr Command k_row<a::NextItem>{"Next Capture", "Cmd+]", {}, M::View};
template <> constexpr Command k_row<a::PreviousItem>{"Previous Capture", "Cmd+[", {}, M::View};
// The tools' Alt letters are the tool catalogue's.
template <> constexpr Command k_row<a::SelectTool>{{}, {}, {}, M::Tools};
template <> constexpr Command k_row<a::Share>{{}, {}, {}, M::Share};
template <> constexpr Command k_row<a::CopyText>{};
template <> constexpr Command k_row<a::OpenLibraryItem>{};
template <> constexpr Command k_row<a::CloseLibraryItems>{};
template <> constexpr Command k_row<a::SelectAllOfKind>{};
template <> constexpr Command k_row<a::ImportStamp>{};
template <> constexpr Command k_row<a::AddCapture>{};
// clang-format on

constexpr auto k_table = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<Command, sizeof...(I)>{k_row<std::variant_alternative_t<I, ActionVariant>>...};
}(std::make_index_sequence<std::variant_size_v<ActionVariant>>{});

}  // namespace

// The span views static storage, so it stays valid for the whole run, and a position in it equals
// the index of the matching action.
std::span<const Command> commands() { return k_table; }

// Only the index is read, so a Rotate90 that turns counterclockwise also gets the "Rotate Right"
// row. The action must hold an alternative: a valueless variant reports variant_npos, which lies
// outside the table.
const Command& command(const Action& action) { return k_table[action.index()]; }

// Returns the label without its menu ellipsis, so "Save As…" gives "Save As". The result is an
// owned copy, and a row without a label gives an empty string.
std::string command_name(const Command& row) {
    std::string_view name = row.label;
    // The ellipsis is one character but several bytes (three in UTF-8), so the length to remove is
    // taken from the literal and not written as 1.
    if (name.ends_with("\u2026")) name.remove_suffix(std::string_view("\u2026").size());
    return std::string(name);
}

// Goes through command_name so that the ellipsis doesn't end up inside the sentence: "Batch
// Convert…" becomes "Batch Convert is not available yet". It suits rows with a label; without one
// the text would begin with a space.
std::string not_available_text(const Command& row) {
    return command_name(row) + " is not available yet";
}

// Strips modifier prefixes from the front until none is left, then looks up the remainder as a key
// name. "Cmd+Shift+Z" sets command, then shift, and leaves "Z". The modifiers may come in any
// order and a repeated one changes nothing, but their spelling must match exactly, including case.
frame::Shortcut parse_shortcut(std::string_view text) {
    frame::Shortcut s;
    for (;;) {
        // The size checks demand at least one character after the prefix. "Cmd++" has five, so the
        // prefix goes and "+" remains as the key; a bare "Cmd+" isn't stripped and is looked up
        // whole.
        if (text.starts_with("Cmd+") && text.size() > 4) {
            s.command = true;
            text.remove_prefix(4);
        } else if (text.starts_with("Ctrl+") && text.size() > 5) {
            s.ctrl = true;
            text.remove_prefix(5);
        } else if (text.starts_with("Shift+") && text.size() > 6) {
            s.shift = true;
            text.remove_prefix(6);
        } else if (text.starts_with("Alt+") && text.size() > 4) {
            s.alt = true;
            text.remove_prefix(4);
        } else {
            break;
        }
    }
    // The scan relies on the enumerators from A to Backtick having consecutive values; a key
    // declared outside that range is never found. The name must equal the whole remaining text,
    // and the first match wins.
    for (int k = static_cast<int>(frame::Key::A); k <= static_cast<int>(frame::Key::Backtick); ++k)
        if (frame::key_name(static_cast<frame::Key>(k)) == text) {
            s.key = static_cast<frame::Key>(k);
            break;
        }
    // Without a match the key keeps the default of Shortcut while the modifiers already read stay
    // set, so callers must look at the key to notice unknown text. Empty text returns an untouched
    // default Shortcut.
    return s;
}

}  // namespace qy::app::vocabulary

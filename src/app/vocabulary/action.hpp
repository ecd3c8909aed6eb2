#pragma once
// The commands of the main window as values: menus, shortcuts, the toolbar,
// panels, the canvas context menu, the Library and video views, dialogs and
// the command line append them to a list that the application executes in
// order. The order of the alternatives is fixed: a command's index is its
// position.

#include "core/model/document.hpp"
#include "core/model/object.hpp"
#include "core/model/presets.hpp"
#include "core/model/tools.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qy::app::vocabulary {

namespace action {
// [SECTION] Capture, files
struct CaptureWithPreset {
    core::CapturePreset preset;
};
// Finds the preset by its id (global shortcuts send ids, not names).
struct CaptureWithPresetNamed {
    std::string id;
};
struct RepeatLastCapture {};
struct WebcamPhoto {};
struct ShowCaptureWindow {};
struct NewImage {};
struct NewFromClipboard {};
struct Open {};
struct OpenPath {
    std::string path;
};
struct Save {};
struct SaveAs {};
struct Export {};
struct ExportGuide {};
struct SaveAll {};
struct Close {};
struct CloseAll {};
struct Print {};
struct BatchConvert {};
struct Preferences {};
struct Quit {};

// [SECTION] Edit
struct Undo {};
struct Redo {};
struct Cut {};
struct Copy {};
struct CopyAll {};
struct Paste {};
struct Duplicate {};
struct Delete {};
struct SelectAll {};
struct DeselectAll {};
struct InvertSelection {};

// [SECTION] Objects
struct BringToFront {};
struct SendToBack {};
struct BringForward {};
struct SendBackward {};
struct Flatten {};
struct FlattenAll {};
struct AddToQuickStyles {
    core::Tool tool{};
    core::Object prototype;
};
struct AddToFavorites {
    core::Tool tool{};
    core::Object prototype;
};
struct SetLocked {
    bool locked = true;
};
// Alignment modes in the order of the Align submenu.
enum class AlignMode : std::uint8_t {
    Left,
    Center,
    Right,
    Top,
    Middle,
    Bottom,
    DistributeHorizontally,
    DistributeVertically,
};
inline constexpr std::uint8_t k_align_mode_count = 8;
struct Align {
    AlignMode mode = AlignMode::Left;
};

// [SECTION] Image
struct Crop {};
struct CropToSelection {};
struct Trim {};
struct ResizeImage {};
struct CanvasSize {};
enum class Turn : std::uint8_t { Clockwise, CounterClockwise };
struct Rotate90 {
    Turn turn = Turn::Clockwise;
};
struct Rotate180 {};
struct RotateArbitrary {};
struct FlipHorizontal {};
struct FlipVertical {};
struct ExpandCanvas {};
struct FillSelection {};
struct DeletePixels {};
struct BlurSelection {};
struct SmartRedact {};
struct AutoSimplify {};
struct GrabText {};
struct CombineImages {};
struct CreateFromTemplate {};
struct AnimatedGif {};
struct CreateVideoFromImages {};

// [SECTION] View and navigation
struct ZoomIn {};
struct ZoomOut {};
struct ActualSize {};
struct ZoomToFit {};
struct ShowLibrary {};
struct ShowEditor {};
struct ToggleProperties {};
struct ToggleEffects {};
struct ToggleSidebar {};
struct ShowHelp {
    // A help article's slug, always static text; F1 opens the first one.
    std::string_view slug = "getting-started";
};
struct NextItem {};
struct PreviousItem {};
struct SelectTool {
    core::Tool tool{};
};
struct Share {
    core::ShareDestination destination;
};
struct CopyText {
    std::string text;
};
struct OpenLibraryItem {
    std::string id;
};
// Closes the open tabs of these library items (they went to the trash).
struct CloseLibraryItems {
    std::vector<std::string> ids;
};
// Selects every object whose kind label ("Arrow", "Line", …) is this.
struct SelectAllOfKind {
    std::string kind;
};
struct ImportStamp {};
struct AddCapture {
    core::Document document;
};
}  // namespace action

// One alternative per command. Its copies, moves and destruction are
// compiled once (action.cpp): inline, every file that handles a command
// instantiated them for all 82 alternatives, documents and presets included.
using ActionVariant = std::variant<
    action::CaptureWithPreset, action::CaptureWithPresetNamed, action::RepeatLastCapture,
    action::WebcamPhoto, action::ShowCaptureWindow, action::NewImage, action::NewFromClipboard,
    action::Open, action::OpenPath, action::Save, action::SaveAs, action::Export,
    action::ExportGuide, action::SaveAll, action::Close, action::CloseAll, action::Print,
    action::BatchConvert, action::Preferences, action::Quit, action::Undo, action::Redo,
    action::Cut, action::Copy, action::CopyAll, action::Paste, action::Duplicate, action::Delete,
    action::SelectAll, action::DeselectAll, action::InvertSelection, action::BringToFront,
    action::SendToBack, action::BringForward, action::SendBackward, action::Flatten,
    action::FlattenAll, action::AddToQuickStyles, action::AddToFavorites, action::SetLocked,
    action::Align, action::Crop, action::CropToSelection, action::Trim, action::ResizeImage,
    action::CanvasSize, action::Rotate90, action::Rotate180, action::RotateArbitrary,
    action::FlipHorizontal, action::FlipVertical, action::ExpandCanvas, action::FillSelection,
    action::DeletePixels, action::BlurSelection, action::SmartRedact, action::AutoSimplify,
    action::GrabText, action::CombineImages, action::CreateFromTemplate, action::AnimatedGif,
    action::CreateVideoFromImages, action::ZoomIn, action::ZoomOut, action::ActualSize,
    action::ZoomToFit, action::ShowLibrary, action::ShowEditor, action::ToggleProperties,
    action::ToggleEffects, action::ToggleSidebar, action::ShowHelp, action::NextItem,
    action::PreviousItem, action::SelectTool, action::Share, action::CopyText,
    action::OpenLibraryItem, action::CloseLibraryItems, action::SelectAllOfKind,
    action::ImportStamp, action::AddCapture>;

struct Action : ActionVariant {
    using ActionVariant::ActionVariant;
    Action();
    Action(const Action&);
    Action(Action&&) noexcept;
    Action& operator=(const Action&);
    Action& operator=(Action&&) noexcept;
    ~Action();
};

static_assert(std::variant_size_v<ActionVariant> == 82);
static_assert(std::is_same_v<std::variant_alternative_t<40, ActionVariant>, action::Align>);
static_assert(std::is_same_v<std::variant_alternative_t<62, ActionVariant>, action::ZoomIn>);
static_assert(std::is_same_v<std::variant_alternative_t<81, ActionVariant>, action::AddCapture>);

}  // namespace qy::app::vocabulary

#pragma once
// The program's icons, drawn at run time from a few vector shapes each so
// they scale with any size and take any colour. Shapes go to a Painter: the
// ImGui draw list in windows, cairo for pictures.

#include "app/frame/response.hpp"
#include "app/shell/theme.hpp"
#include "core/basics/geom.hpp"

#include <imgui.h>

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

typedef struct _cairo cairo_t;

namespace qy::app::shell {

using shell::Color32;

// Values 0..22 are the editor tools by their tool index; the rest follow.
enum class Icon : std::uint8_t {
    Favorites = 23,
    CaptureImage,
    RecordVideo,
    Library,
    Window,
    Share,
    Copy,
    Save,
    Undo,
    Redo,
    Effects,
    Properties,
    ZoomIn,
    ZoomOut,
    Expand,
    Trash,
    Flag,
    Pin,
    Play,
    Pause,
    Stop,
    Record,
    Microphone,
    SystemAudio,
    Webcam,
    Cursor,
    Timer,
    Sun,
    Plus,
    Close,
    Check,
    Folder,
    Panorama,
    TextLines,
    More,
    Restart,
    Scissors,
    Gif,
    Tag,
};
inline constexpr int k_icon_count = 62;
constexpr Icon tool_icon(std::uint8_t tool_index) { return static_cast<Icon>(tool_index); }

using core::Point;

// Whether a polyline's last point joins its first.
enum class PathEnd : std::uint8_t { Open, Closed };

class Painter {
public:
    virtual ~Painter() = default;
    virtual void polyline(std::span<const Point> points, PathEnd end, float width, Color32 c) = 0;
    virtual void fill_polygon(std::span<const Point> points, Color32 c) = 0;
    virtual void circle(Point centre, float radius, float width, Color32 c) = 0;
    virtual void fill_circle(Point centre, float radius, Color32 c) = 0;
    virtual void rect(Point min, Point max, float rounding, float width, Color32 c) = 0;
    virtual void fill_rect(Point min, Point max, float rounding, Color32 c) = 0;
    // Text in the family "bold" at `size`, centred on the point.
    virtual void glyph(std::string_view text, Point centre, float size, Color32 c) = 0;
};

// Into an ImGui draw list.
class DrawListPainter final : public Painter {
public:
    explicit DrawListPainter(ImDrawList* list) : m_list(list) {}
    void polyline(std::span<const Point> points, PathEnd end, float width, Color32 c) override;
    void fill_polygon(std::span<const Point> points, Color32 c) override;
    void circle(Point centre, float radius, float width, Color32 c) override;
    void fill_circle(Point centre, float radius, Color32 c) override;
    void rect(Point min, Point max, float rounding, float width, Color32 c) override;
    void fill_rect(Point min, Point max, float rounding, Color32 c) override;
    void glyph(std::string_view text, Point centre, float size, Color32 c) override;

private:
    ImDrawList* m_list;
};

// Into a cairo context (glyphs from the installed Inter Bold).
class CairoPainter final : public Painter {
public:
    explicit CairoPainter(cairo_t* cr) : m_cr(cr) {}
    void polyline(std::span<const Point> points, PathEnd end, float width, Color32 c) override;
    void fill_polygon(std::span<const Point> points, Color32 c) override;
    void circle(Point centre, float radius, float width, Color32 c) override;
    void fill_circle(Point centre, float radius, Color32 c) override;
    void rect(Point min, Point max, float rounding, float width, Color32 c) override;
    void fill_rect(Point min, Point max, float rounding, Color32 c) override;
    void glyph(std::string_view text, Point centre, float size, Color32 c) override;

private:
    cairo_t* m_cr;
};

// The stroke width of an icon drawn `width` points wide: max(w / 14, 1.2).
float stroke_width(float width);

// Adds the icon's shapes for the target square (x0, y0, w, h). Values of 62
// and above draw nothing; strokes of width 0 or alpha 0 are skipped.
void paint(Painter& painter, float x0, float y0, float w, float h, Icon icon, Color32 c);

// n + 1 points on the circle from start to end degrees (clockwise on
// screen, y growing down).
std::vector<Point> arc(Point centre, float radius, float start_deg, float end_deg, int n);

// The square icon button: size × size, background when selected or hovered,
// the icon over the middle 60 %.
frame::Response icon_button(Icon icon, ButtonLook look, std::string_view tooltip, float size);

}  // namespace qy::app::shell

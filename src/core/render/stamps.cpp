// Index of this file:
// [SECTION] Built-in pictograms
// [SECTION] Stamp fonts
// [SECTION] SVG rendering
// [SECTION] Key caps
// [SECTION] Render cache

#include "core/render/stamps.hpp"

#include "core/basics/limits.hpp"
#include "core/basics/raster.hpp"
#include "core/render/canvas.hpp"
#include "core/render/embedded_fonts.hpp"
#include "core/render/paths.hpp"
#include "core/render/text.hpp"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <gio/gio.h>
#include <librsvg/rsvg.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <random>
#include <string>
#include <unordered_map>

namespace qy::core::render::stamps {

// [SECTION] Built-in pictograms
//
// Every picture is drawn on a 64 × 64 grid with path, circle, rect, g and
// text elements only, path commands M L H V C A Z, and rotations about the
// centre.

#define QY_STAMP_SVG(body)                                                                     \
    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 64 64' width='64' height='64'>" body \
    "</svg>"

// The word of a badge: bold Inter, centred on x = 32, in white.
#define QY_BADGE_WORD(y, size, word)                                                 \
    "<text x='32' y='" y "' font-family='Inter' font-weight='bold' font-size='" size \
    "' text-anchor='middle' fill='#fff'>" word "</text>"

// The table is searched by key and shown in this order. Entries of one category must stay next to
// each other, because `categories` only compares neighbours. A key must not begin with the key cap
// prefix, which `render_builtin` tests first, and "cursor-arrow" must remain because
// `cursor_image` uses it without checking. The array size has to follow the number of entries: a
// shortfall would leave blank ones at the end.
const std::array<StampDef, 43> k_stamps = {{
    {"check", "Checkmark", "Basic",
     QY_STAMP_SVG("<circle cx='32' cy='32' r='29' fill='#2EB84F'/><path d='M18 33 L28 43 L47 "
                  "22' fill='none' stroke='#fff' stroke-width='7' stroke-linecap='round' "
                  "stroke-linejoin='round'/>")},
    {"cross", "Cross", "Basic",
     QY_STAMP_SVG("<circle cx='32' cy='32' r='29' fill='#EF3B2D'/><path d='M21 21 L43 43 M43 21 "
                  "L21 43' fill='none' stroke='#fff' stroke-width='7' stroke-linecap='round'/>")},
    {"warning", "Warning", "Basic",
     QY_STAMP_SVG("<path d='M32 4 L62 58 H2 Z' fill='#FFC22B' stroke='#B37F00' "
                  "stroke-width='2' stroke-linejoin='round'/><rect x='28.5' y='22' width='7' "
                  "height='20' rx='3' fill='#2B2B2B'/><circle cx='32' cy='49' r='4' "
                  "fill='#2B2B2B'/>")},
    {"info", "Information", "Basic",
     QY_STAMP_SVG("<circle cx='32' cy='32' r='29' fill='#1F7AEB'/><circle cx='32' cy='18' "
                  "r='4.5' fill='#fff'/><rect x='28' y='26' width='8' height='24' rx='3' "
                  "fill='#fff'/>")},
    {"question", "Question", "Basic",
     QY_STAMP_SVG("<circle cx='32' cy='32' r='29' fill='#8E44D8'/><path d='M23 24 C23 12 41 12 "
                  "41 24 C41 32 32 31 32 39' fill='none' stroke='#fff' stroke-width='7' "
                  "stroke-linecap='round' stroke-linejoin='round'/><circle cx='32' cy='49' "
                  "r='4.5' fill='#fff'/>")},
    {"stop", "Stop", "Basic",
     QY_STAMP_SVG("<path d='M21.3 6.1 L42.7 6.1 L57.9 21.3 L57.9 42.7 L42.7 57.9 L21.3 57.9 L6.1 "
                  "42.7 L6.1 21.3 Z' fill='#EF3B2D' stroke='#fff' stroke-width='2' "
                  "stroke-linejoin='round'/>" QY_BADGE_WORD("38", "15", "STOP"))},
    {"no", "Not Allowed", "Basic",
     QY_STAMP_SVG("<circle cx='32' cy='32' r='25' fill='none' stroke='#EF3B2D' "
                  "stroke-width='8'/><path d='M14.3 14.3 L49.7 49.7' fill='none' "
                  "stroke='#EF3B2D' stroke-width='8'/>")},
    {"plus", "Plus", "Basic",
     QY_STAMP_SVG("<circle cx='32' cy='32' r='29' fill='#2EB84F'/><path d='M32 18 V46 M18 32 "
                  "H46' fill='none' stroke='#fff' stroke-width='7' stroke-linecap='round'/>")},
    {"minus", "Minus", "Basic",
     QY_STAMP_SVG("<circle cx='32' cy='32' r='29' fill='#EF3B2D'/><path d='M18 32 H46' "
                  "fill='none' stroke='#fff' stroke-width='7' stroke-linecap='round'/>")},
    {"star", "Star", "Basic",
     QY_STAMP_SVG("<path d='M32 5 L39.6 23.5 L59.6 25 L44.4 38 L49 57.5 L32 47 L15 57.5 L19.6 38 "
                  "L4.4 25 L24.4 23.5 Z' fill='#FFC22B' stroke='#B37F00' stroke-width='2' "
                  "stroke-linejoin='round'/>")},
    {"heart", "Heart", "Basic",
     QY_STAMP_SVG("<path d='M32 56 C12 42 4 30 4 20 C4 11 11 5 19 5 C25 5 30 9 32 13 C34 9 39 5 "
                  "45 5 C53 5 60 11 60 20 C60 30 52 42 32 56 Z' fill='#EF3B2D'/>")},
    {"thumbs-up", "Thumbs Up", "Basic",
     QY_STAMP_SVG("<rect x='5' y='28' width='12' height='30' rx='2' fill='#1F7AEB'/><path "
                  "d='M21 30 L31 9 C35 5 41 8 40 14 L38 26 H54 C58 26 61 30 60 34 L56 53 C55 "
                  "56 52 58 49 58 H21 Z' fill='#1F7AEB'/>")},
    {"thumbs-down", "Thumbs Down", "Basic",
     QY_STAMP_SVG("<g transform='rotate(180 32 32)'><rect x='5' y='28' width='12' height='30' "
                  "rx='2' fill='#EF3B2D'/><path d='M21 30 L31 9 C35 5 41 8 40 14 L38 26 H54 C58 "
                  "26 61 30 60 34 L56 53 C55 56 52 58 49 58 H21 Z' fill='#EF3B2D'/></g>")},
    {"lightbulb", "Idea", "Basic",
     QY_STAMP_SVG("<path d='M32 4 C20 4 12 13 12 24 C12 32 17 37 21 42 V47 H43 V42 C47 37 52 32 "
                  "52 24 C52 13 44 4 32 4 Z' fill='#FFC22B' stroke='#B37F00' stroke-width='2' "
                  "stroke-linejoin='round'/><path d='M25 30 L29 36 L32 30 L35 36 L39 30' "
                  "fill='none' stroke='#B37F00' stroke-width='2' stroke-linejoin='round'/><rect "
                  "x='22' y='50' width='20' height='5' rx='2' fill='#2B2B2B'/><rect x='25' "
                  "y='57' width='14' height='5' rx='2' fill='#2B2B2B'/>")},
    {"pin", "Pin", "Basic",
     QY_STAMP_SVG("<path d='M32 61 C32 61 12 39 12 24 C12 12 21 4 32 4 C43 4 52 12 52 24 C52 39 "
                  "32 61 32 61 Z' fill='#EF3B2D'/><circle cx='32' cy='24' r='8' fill='#fff'/>")},
    {"flag", "Flag", "Basic",
     QY_STAMP_SVG("<path d='M14 6 V60' fill='none' stroke='#2B2B2B' stroke-width='4' "
                  "stroke-linecap='round'/><path d='M16 8 C26 2 34 14 44 8 C48 6 52 6 55 8 V34 "
                  "C52 32 47 32 44 34 C34 40 26 28 16 34 Z' fill='#EF3B2D'/>")},
    {"lock", "Lock", "Basic",
     QY_STAMP_SVG("<path d='M20 30 V20 C20 6 44 6 44 20 V30' fill='none' stroke='#2B2B2B' "
                  "stroke-width='6'/><rect x='11' y='28' width='42' height='31' rx='5' "
                  "fill='#FFC22B'/><circle cx='32' cy='41' r='4.5' fill='#2B2B2B'/><rect "
                  "x='30' y='43' width='4' height='9' rx='1' fill='#2B2B2B'/>")},
    {"unlock", "Unlocked", "Basic",
     QY_STAMP_SVG("<path d='M20 18 C20 4 44 4 44 18 V30' fill='none' stroke='#2B2B2B' "
                  "stroke-width='6'/><rect x='11' y='28' width='42' height='31' rx='5' "
                  "fill='#2EB84F'/><circle cx='32' cy='41' r='4.5' fill='#2B2B2B'/><rect "
                  "x='30' y='43' width='4' height='9' rx='1' fill='#2B2B2B'/>")},
    {"clock", "Clock", "Basic",
     QY_STAMP_SVG("<circle cx='32' cy='32' r='28' fill='#fff' stroke='#2B2B2B' "
                  "stroke-width='4'/><path d='M32 14 V32 L44 40' fill='none' stroke='#2B2B2B' "
                  "stroke-width='4' stroke-linecap='round' stroke-linejoin='round'/><circle "
                  "cx='32' cy='32' r='3' fill='#EF3B2D'/>")},
    {"magnifier", "Search", "Basic",
     QY_STAMP_SVG("<path d='M38.5 38.5 L56 56' fill='none' stroke='#2B2B2B' stroke-width='9' "
                  "stroke-linecap='round'/><circle cx='26' cy='26' r='17' fill='#fff' "
                  "fill-opacity='0.85' stroke='#2B2B2B' stroke-width='6'/>")},
    {"gear", "Settings", "Basic",
     QY_STAMP_SVG("<rect x='27' y='4' width='10' height='56' rx='2' fill='#6B7280'/><rect x='27' "
                  "y='4' width='10' height='56' rx='2' fill='#6B7280' transform='rotate(45 32 "
                  "32)'/><rect x='27' y='4' width='10' height='56' rx='2' fill='#6B7280' "
                  "transform='rotate(90 32 32)'/><rect x='27' y='4' width='10' height='56' "
                  "rx='2' fill='#6B7280' transform='rotate(135 32 32)'/><circle cx='32' cy='32' "
                  "r='20' fill='#6B7280'/><circle cx='32' cy='32' r='8' fill='#fff'/>")},
    {"bell", "Notification", "Basic",
     QY_STAMP_SVG("<path d='M32 5 C22 5 16 13 16 24 V38 L9 47 H55 L48 38 V24 C48 13 42 5 32 5 Z' "
                  "fill='#FFC22B' stroke='#B37F00' stroke-width='2' stroke-linejoin='round'/><path "
                  "d='M25 50 C25 59 39 59 39 50 Z' fill='#B37F00'/>")},
    {"mail", "Email", "Basic",
     QY_STAMP_SVG("<rect x='4' y='13' width='56' height='38' rx='4' fill='#1F7AEB'/><path d='M7 "
                  "17 L32 36 L57 17' fill='none' stroke='#fff' stroke-width='4' "
                  "stroke-linecap='round' stroke-linejoin='round'/>")},
    {"arrow-up", "Arrow Up", "Basic",
     QY_STAMP_SVG("<path d='M32 4 L58 32 H42 V60 H22 V32 H6 Z' fill='#1F7AEB' "
                  "stroke-linejoin='round'/>")},
    {"arrow-down", "Arrow Down", "Basic",
     QY_STAMP_SVG("<path d='M32 60 L58 32 H42 V4 H22 V32 H6 Z' fill='#1F7AEB' "
                  "stroke-linejoin='round'/>")},
    {"arrow-left", "Arrow Left", "Basic",
     QY_STAMP_SVG("<path d='M4 32 L32 6 V22 H60 V42 H32 V58 Z' fill='#1F7AEB' "
                  "stroke-linejoin='round'/>")},
    {"arrow-right", "Arrow Right", "Basic",
     QY_STAMP_SVG("<path d='M60 32 L32 6 V22 H4 V42 H32 V58 Z' fill='#1F7AEB' "
                  "stroke-linejoin='round'/>")},
    {"badge-new", "New", "Badges",
     QY_STAMP_SVG("<path d='M32 2 L38 10 L48 6 L49 16 L59 18 L55 28 L62 35 L53 40 L55 50 L45 50 "
                  "L40 59 L32 53 L24 59 L19 50 L9 50 L11 40 L2 35 L9 28 L5 18 L15 16 L16 6 L26 "
                  "10 Z' fill='#EF3B2D'/><text x='32' y='38' font-family='Inter' "
                  "font-weight='bold' font-size='15' text-anchor='middle' "
                  "fill='#fff'>NEW</text>")},
    {"badge-tip", "Tip", "Badges",
     QY_STAMP_SVG(
         "<rect x='2' y='16' width='60' height='32' rx='16' fill='#2EB84F'/>" QY_BADGE_WORD(
             "39", "18", "TIP"))},
    {"badge-note", "Note", "Badges",
     QY_STAMP_SVG("<rect x='2' y='16' width='60' height='32' rx='6' fill='#1F7AEB'/>" QY_BADGE_WORD(
         "38", "16", "NOTE"))},
    {"badge-important", "Important", "Badges",
     QY_STAMP_SVG("<rect x='1' y='19' width='62' height='26' rx='6' fill='#EF3B2D'/>" QY_BADGE_WORD(
         "36", "10", "IMPORTANT"))},
    {"badge-done", "Done", "Badges",
     QY_STAMP_SVG("<rect x='4' y='14' width='56' height='36' rx='6' fill='none' stroke='#2EB84F' "
                  "stroke-width='4' transform='rotate(-12 32 32)'/><text x='32' y='39' "
                  "font-family='Inter' font-weight='bold' font-size='17' text-anchor='middle' "
                  "fill='#2EB84F' transform='rotate(-12 32 32)'>DONE</text>")},
    {"badge-draft", "Draft", "Badges",
     QY_STAMP_SVG("<rect x='4' y='14' width='56' height='36' rx='6' fill='none' stroke='#EF3B2D' "
                  "stroke-width='4' transform='rotate(-12 32 32)'/><text x='32' y='38' "
                  "font-family='Inter' font-weight='bold' font-size='15' text-anchor='middle' "
                  "fill='#EF3B2D' transform='rotate(-12 32 32)'>DRAFT</text>")},
    {"badge-beta", "Beta", "Badges",
     QY_STAMP_SVG(
         "<rect x='2' y='16' width='60' height='32' rx='16' fill='#8E44D8'/>" QY_BADGE_WORD(
             "38", "16", "BETA"))},
    {"cursor-arrow", "Arrow Cursor", "Cursors",
     QY_STAMP_SVG("<path d='M14 4 L14 50 L25 40 L32 57 L40 54 L33 37 L48 37 Z' fill='#000' "
                  "stroke='#fff' stroke-width='3' stroke-linejoin='round'/>")},
    {"cursor-hand", "Hand Cursor", "Cursors",
     QY_STAMP_SVG("<path d='M24 38 V10 C24 5 31 5 31 10 V27 C31 22 37 22 37 27 V30 C37 25 43 25 "
                  "43 30 V33 C43 28 49 28 49 33 V45 C49 54 43 60 35 60 H31 C25 60 21 56 18 51 L10 "
                  "39 C8 35 13 32 16 35 L24 43 Z' fill='#fff' stroke='#000' stroke-width='3' "
                  "stroke-linejoin='round'/><path d='M31 27 V38 M37 30 V38 M43 33 V39' "
                  "fill='none' stroke='#000' stroke-width='2' stroke-linecap='round'/>")},
    {"cursor-ibeam", "Text Cursor", "Cursors",
     QY_STAMP_SVG("<path d='M24 6 C28 6 30 8 32 10 C34 8 36 6 40 6 M32 10 V54 M24 58 C28 58 30 "
                  "56 32 54 C34 56 36 58 40 58 M26 32 H38' fill='none' stroke='#fff' "
                  "stroke-width='7' stroke-linecap='round' stroke-linejoin='round'/><path d='M24 "
                  "6 C28 6 30 8 32 10 C34 8 36 6 40 6 M32 10 V54 M24 58 C28 58 30 56 32 54 C34 "
                  "56 36 58 40 58 M26 32 H38' fill='none' stroke='#000' stroke-width='3' "
                  "stroke-linecap='round' stroke-linejoin='round'/>")},
    {"cursor-crosshair", "Crosshair", "Cursors",
     QY_STAMP_SVG("<path d='M32 4 V25 M32 39 V60 M4 32 H25 M39 32 H60' fill='none' stroke='#fff' "
                  "stroke-width='7' stroke-linecap='round'/><path d='M32 4 V25 M32 39 V60 M4 32 "
                  "H25 M39 32 H60' fill='none' stroke='#000' stroke-width='3' "
                  "stroke-linecap='round'/><circle cx='32' cy='32' r='3' fill='#000' "
                  "stroke='#fff' stroke-width='1.5'/>")},
    {"cursor-click", "Click", "Cursors",
     QY_STAMP_SVG("<path d='M20 3 V11 M7 9 L12 14 M3 21 H11 M33 9 L28 14' fill='none' "
                  "stroke='#1F7AEB' stroke-width='3' stroke-linecap='round'/><path d='M20 20 L20 "
                  "56 L29 48 L35 61 L42 58 L36 45 L49 45 Z' fill='#000' stroke='#fff' "
                  "stroke-width='3' stroke-linejoin='round'/>")},
    {"cursor-wait", "Busy", "Cursors",
     QY_STAMP_SVG("<circle cx='32' cy='32' r='24' fill='none' stroke='#D0D0D0' "
                  "stroke-width='8'/><path d='M32 8 A24 24 0 0 1 56 32' fill='none' "
                  "stroke='#1F7AEB' stroke-width='8' stroke-linecap='round'/>")},
    {"device-laptop", "Laptop", "Devices",
     QY_STAMP_SVG("<rect x='10' y='12' width='44' height='31' rx='3' fill='#2B2B2B'/><rect "
                  "x='14' y='16' width='36' height='23' fill='#1F7AEB'/><path d='M2 46 H62 L58 52 "
                  "H6 Z' fill='#6B7280' stroke='#6B7280' stroke-width='2' "
                  "stroke-linejoin='round'/>")},
    {"device-phone", "Phone", "Devices",
     QY_STAMP_SVG("<rect x='18' y='2' width='28' height='60' rx='6' fill='#2B2B2B'/><rect x='21' "
                  "y='9' width='22' height='44' rx='1' fill='#1F7AEB'/><circle cx='32' cy='57' "
                  "r='2.5' fill='#fff'/>")},
    {"device-mouse", "Mouse", "Devices",
     QY_STAMP_SVG("<rect x='16' y='5' width='32' height='54' rx='16' fill='#E6E6E6' "
                  "stroke='#2B2B2B' stroke-width='3'/><path d='M16 27 H48 M32 5 V27' "
                  "fill='none' stroke='#2B2B2B' stroke-width='2'/><rect x='30' y='11' width='4' "
                  "height='10' rx='2' fill='#1F7AEB'/>")},
}};

#undef QY_BADGE_WORD
#undef QY_STAMP_SVG

// Lists each category once, in table order, by adding a name whenever it differs from the last one
// added. With the present table that gives Basic, Badges, Cursors, Devices and then Keys.
std::vector<std::string_view> categories() {
    std::vector<std::string_view> out;
    for (const StampDef& s : k_stamps)
        if (out.empty() || out.back() != s.category) out.push_back(s.category);
    // Key caps are drawn from their label and have no rows in the table, so their category is
    // added by hand.
    out.push_back("Keys");
    return out;
}

namespace {

bool is_key_cap(std::string_view key) { return key.starts_with(k_key_prefix); }

// Unicode characters of UTF-8 text: every byte that does not continue a
// sequence starts one.
std::size_t utf8_length(std::string_view s) {
    // Continuation bytes have the form 10xxxxxx. The two bytes C3 A9 of "é" count as one, because
    // A9 & C0 is 80 and is left out. The cast keeps the test independent of whether `char` is
    // signed.
    return std::size_t(std::count_if(
        s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

// Table stamps sit on a square grid and give 1; a key cap widens with the number of characters in
// its label.
float aspect(std::string_view key) {
    if (!is_key_cap(key)) return 1.0f;
    const float c = float(utf8_length(key.substr(k_key_prefix.size())));
    // One character gives 1.08 and four give 1.92. An empty label would give 0.8 and is raised to
    // 1, while nine characters would give 3.32 and are held at 3.2.
    return std::clamp(0.8f + 0.28f * c, 1.0f, 3.2f);
}

// [SECTION] Stamp fonts
//
// SVG text is set by the SVG library through Pango and fontconfig. Stamps
// must look the same on every machine, so they get a fontconfig
// configuration of their own that holds only the embedded Inter Regular and
// Bold. fontconfig reads fonts from paths, so each face lives in an
// anonymous in-memory file reached through /proc/self/fd.

namespace {

// A null `config` means fontconfig could not create one; threads then keep the font map they had.
struct StampFonts {
    FcConfig* config = nullptr;
};

// Copies a face into an in-memory file and registers that file's path with the configuration.
// Returns false when the file can't be created or written, or when fontconfig does not accept it.
bool add_memory_face(FcConfig* config, std::span<const std::uint8_t> data, const char* name) {
    // The close-on-exec flag keeps the open font file from being inherited by programs this
    // process starts.
    const int fd = memfd_create(name, MFD_CLOEXEC);
    if (fd < 0) return false;
    std::size_t done = 0;
    // One `write` may take fewer bytes than it was offered, so the loop continues from `done`
    // until the whole face is in the file.
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        // A signal interrupted the call before anything was written, so the same bytes are offered
        // again.
        if (n < 0 && errno == EINTR) continue;
        // A result of 0 counts as failure too, since retrying without progress could loop forever.
        if (n <= 0) {
            ::close(fd);
            return false;
        }
        done += std::size_t(n);
    }
    // The descriptor stays open for the life of the process: the path below
    // is how fontconfig and HarfBuzz reopen the face.
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    return FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(path.c_str()));
}

const StampFonts& stamp_fonts() {
    // A function-local static is initialised once even when several threads arrive together, so
    // all of them share one configuration and the faces are loaded a single time.
    static const StampFonts fonts = [] {
        StampFonts f;
        f.config = FcConfigCreate();
        // The null result is kept for the rest of the process and creation is not tried again.
        if (!f.config) return f;
        add_memory_face(f.config, inter_regular(), "qy-stamp-regular");
        add_memory_face(f.config, inter_bold(), "qy-stamp-bold");
        // The faces are the only ones, so every family request (the generic
        // sans-serif included) resolves to Inter.
        return f;
    }();
    return fonts;
}

// Pango font maps are not thread-safe, so each rendering thread gets its own
// over the shared stamp configuration, as the thread's default map (the one
// the SVG library takes).
void use_stamp_fonts_on_this_thread() {
    // The flag is per thread because the default font map set below is per thread as well.
    thread_local bool installed = false;
    if (installed) return;
    // Set before the steps that can fail, so a thread where one fails does not repeat the attempt
    // for each stamp.
    installed = true;
    const StampFonts& fonts = stamp_fonts();
    if (!fonts.config) return;
    PangoFontMap* map = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
    if (!map) return;
    // The configuration can only be given to a fontconfig-based map, so the type is checked before
    // the cast.
    if (PANGO_IS_FC_FONT_MAP(map))
        pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(map), fonts.config);
    // From here on, whatever takes Pango's default map on this thread gets the stamp fonts, not
    // just the SVG library.
    pango_cairo_font_map_set_default(PANGO_CAIRO_FONT_MAP(map));  // takes its own reference
    g_object_unref(map);
}

// [SECTION] SVG rendering

struct GObjectUnref {
    // These deleters let `std::unique_ptr` release the C objects on each return path. It does not
    // call a deleter for a null pointer, so a failed creation needs no special case.
    void operator()(void* p) const { g_object_unref(p); }
};
struct SurfaceDestroy {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct CairoDestroy {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};

// The document's own size in pixels: its width and height, else its viewBox.
std::optional<std::pair<double, double>> document_size(RsvgHandle* handle) {
    // Tries the declared width and height first. The result becomes the viewport and the divisor
    // of the scale in `render_svg`, so only sizes above zero are returned.
    gdouble w = 0, h = 0;
    if (rsvg_handle_get_intrinsic_size_in_pixels(handle, &w, &h) && w > 0 && h > 0)
        return std::pair{double(w), double(h)};
    // Reached when width or height is missing, not above zero or can't be turned into pixels by
    // itself, such as a percentage.
    gboolean has_w = false, has_h = false, has_box = false;
    RsvgLength lw{}, lh{};
    RsvgRectangle box{};
    rsvg_handle_get_intrinsic_dimensions(handle, &has_w, &lw, &has_h, &lh, &has_box, &box);
    if (has_box && box.width > 0 && box.height > 0) return std::pair{box.width, box.height};
    return std::nullopt;
}

// A cairo context over the part of `pixmap` from (x, y) of at most cairo's
// largest side, with the device origin moved so that drawing keeps the
// pixmap's coordinates.
struct Band {
    // The surface borrows the pixmap's memory, so a band must not outlive its pixmap. Members are
    // destroyed in reverse order, which releases the context before the surface it draws on.
    std::unique_ptr<cairo_surface_t, SurfaceDestroy> surface;
    std::unique_ptr<cairo_t, CairoDestroy> cr;
};
std::optional<Band> band_over(Pixmap& pixmap, std::uint32_t x, std::uint32_t y, std::uint32_t w,
                              std::uint32_t h) {
    // Address of the band's first pixel, at 4 bytes each: with a stride of 400, x = 10 and y = 2
    // start at byte 840. The widening to `size_t` keeps the product from wrapping in 32 bits on
    // large pixmaps.
    std::uint8_t* start = pixmap.data() + std::size_t{y} * pixmap.stride() + std::size_t{x} * 4;
    Band b;
    // The stride is that of the whole pixmap, not of the band, so each band row steps to the right
    // place in the shared memory. ARGB32 is premultiplied with alpha in the top byte, as the
    // pixmap's own pixels are.
    b.surface.reset(cairo_image_surface_create_for_data(start, CAIRO_FORMAT_ARGB32, int(w), int(h),
                                                        int(pixmap.stride())));
    // Cairo returns an object in an error state instead of null, so success has to be read from
    // the status.
    if (cairo_surface_status(b.surface.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
    b.cr.reset(cairo_create(b.surface.get()));
    if (cairo_status(b.cr.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
    // A point at (x, y) of the pixmap lands on the band's (0, 0), so callers draw each band with
    // the same coordinates.
    cairo_translate(b.cr.get(), -double(x), -double(y));
    return b;
}

}  // namespace

// Parses the document, then draws it stretched to width × height in bands that cairo can handle.
// Absent when the size is over the limits, the document can't be parsed or drawing fails; a zero
// side counts as 1 pixel and gives a transparent result.
std::optional<Pixmap> render_svg(std::string_view svg, std::uint32_t width, std::uint32_t height) {
    if (width > limits::k_max_pixmap_width) return std::nullopt;
    const std::uint32_t pw = std::max<std::uint32_t>(width, 1),
                        ph = std::max<std::uint32_t>(height, 1);
    // Checked before parsing, so an oversized request costs nothing more.
    if (!limits::fits_pixel_budget(pw, ph)) return std::nullopt;

    // Only text needs fonts; documents without it keep clear of Pango.
    if (svg.find("<text") != std::string_view::npos) use_stamp_fonts_on_this_thread();
    // The stream does not copy the bytes; they outlive the handle's parse.
    std::unique_ptr<GInputStream, GObjectUnref> stream(
        g_memory_input_stream_new_from_data(svg.data(), static_cast<gssize>(svg.size()), nullptr));
    GError* err = nullptr;
    // No base file: references to other files or URLs cannot be resolved.
    std::unique_ptr<RsvgHandle, GObjectUnref> handle(rsvg_handle_new_from_stream_sync(
        stream.get(), nullptr, RSVG_HANDLE_FLAGS_NONE, nullptr, &err));
    // The error's text isn't used; the null handle is what reports the failure.
    if (err) g_error_free(err);
    if (!handle) return std::nullopt;
    const auto size = document_size(handle.get());

    auto made = Pixmap::create(pw, ph);
    if (!made) return std::nullopt;
    Pixmap pixmap = std::move(*made);
    // Nothing to stretch into: a zero side or a document without a size stays
    // transparent.
    if (width == 0 || height == 0 || !size) return pixmap;

    // Cairo surfaces have a largest side, so a bigger pixmap is covered by several. Were the limit
    // 1000, a width of 2500 would be drawn at x = 0, 1000 and 2000 in widths of 1000, 1000 and
    // 500.
    const auto max_side = std::uint32_t(limits::k_cairo_max_side);
    // The viewport is the document's own size and the scale below does the fitting. Given the
    // target's size instead, the library would keep the picture's proportions and leave empty
    // margins.
    const RsvgRectangle viewport{0, 0, size->first, size->second};
    for (std::uint32_t y = 0; y < ph; y += max_side)
        for (std::uint32_t x = 0; x < pw; x += max_side) {
            auto band =
                band_over(pixmap, x, y, std::min(max_side, pw - x), std::min(max_side, ph - y));
            if (!band) return std::nullopt;
            // Each axis has its own factor, so the picture fills the target exactly: a 64 × 64
            // stamp at 128 × 32 is scaled by 2 and 0.5. The factors come from the full size, not
            // the band's, which makes neighbouring bands meet without a seam.
            cairo_scale(band->cr.get(), double(width) / size->first, double(height) / size->second);
            const gboolean drawn =
                rsvg_handle_render_document(handle.get(), band->cr.get(), &viewport, &err);
            // Reset to null because GLib expects an empty error pointer at the next call, which
            // the following band makes.
            if (err) g_error_free(err), err = nullptr;
            if (!drawn) return std::nullopt;
            // Finishes pending drawing so the pixmap's memory holds the band's pixels before
            // anyone reads them directly.
            cairo_surface_flush(band->surface.get());
        }
    return pixmap;
}

// [SECTION] Key caps

std::optional<Pixmap> render_key(std::string_view label, std::uint32_t width,
                                 std::uint32_t height) {
    if (width > limits::k_max_pixmap_width) return std::nullopt;
    // At least 4 pixels a side, so the rim, inset by 1 on each side, still has a positive size.
    // The result can therefore be larger than the request: 0 × 0 gives a 4 × 4 cap.
    const std::uint32_t W = std::max<std::uint32_t>(width, 4),
                        H = std::max<std::uint32_t>(height, 4);
    if (!limits::fits_pixel_budget(W, H)) return std::nullopt;
    auto made = Pixmap::create(W, H);
    if (!made) return std::nullopt;
    Pixmap pm = std::move(*made);
    const float w = float(W), h = float(H);

    // Corner radius by height: 8.96 at a height of 64, while at 10 the computed 1.4 is raised to
    // 2.
    const float rk = std::max(0.14f * h, 2.0f);
    Path rim;
    paths::push_rounded_rect(rim, {1, 1, w - 2, h - 2}, rk);
    // The grey rim goes first because the face is painted over it and must leave its edge visible.
    fill_path(pm, rim, solid_paint({154, 154, 154, 255}));
    Path face;
    // The face ends well above the rim's lower edge, which leaves a thick grey lip like the side
    // of a key. At height 64 the face stops at 0.83 · 64 = 53.12 and the rim at 63.
    paths::push_rounded_rect(face, {0.06f * w, 0.05f * h, 0.88f * w, 0.78f * h}, 0.8f * rk);
    fill_path(pm, face, solid_paint({250, 250, 250, 255}));

    TextStyle style;
    style.font.family = "Inter";
    style.font.bold = true;
    // The size follows the height, 26.88 at 64, and is held at 6 or more for small caps.
    style.font.size = std::max(0.42f * h, 6.0f);
    style.color = {0x2B, 0x2B, 0x2B, 255};
    style.align = HAlign::Center;
    style.valign = VAlign::Top;
    const auto layout = text::layout(label, style);
    // A label that can't be laid out still gives a blank cap, not a failure.
    if (!layout) return pm;
    const float lw = layout->width, lh = layout->height;
    // The label may fill 85% of the face's width and is only ever shrunk. At w = 100 the room is
    // 74.8, so a label 110 wide gets s = 0.68 and one 50 wide keeps s = 1. The lower limit on `lw`
    // avoids dividing by zero for an empty label.
    const float s = std::min(0.85f * 0.88f * w / std::max(lw, 1.0f), 1.0f);
    // Centres the scaled label on the face, not on the whole cap: the face's middle is at 0.05 +
    // 0.78 / 2 = 0.44 of the height. With w = 100, s = 0.68 and lw = 110 the text starts at x = 50
    // - 37.4 = 12.6.
    const Affine place =
        Affine::scale(s, s).then(Affine::translate(0.5 * w - s * lw / 2, 0.44 * h - s * lh / 2));
    text::draw_layout(pm, *layout, place, style.color, std::nullopt, 0, 0, 1);
    return pm;
}

// Renders the arrow stamp afresh on each call, without the cache, and converts it from
// premultiplied pixels.
RgbaImage cursor_image(std::uint32_t size) {
    const auto row = std::find_if(k_stamps.begin(), k_stamps.end(),
                                  [](const StampDef& s) { return s.key == "cursor-arrow"; });
    if (auto pm = render_svg(row->svg, size, size))
        if (auto img = raster::pixmap_to_rgba(*pm)) return std::move(*img);
    // A failed rendering or conversion falls back to a new image of the requested size, or to an
    // empty one if even that can't be made.
    auto blank = RgbaImage::create(size, size);
    return blank ? std::move(*blank) : RgbaImage{};
}

// [SECTION] Render cache

namespace {

// Holds the size as requested, before any minimum is applied, so widths 0 and 1 are separate
// entries even where their pictures agree. It owns its string because the caller's view may not
// last as long as the entry.
struct CacheKey {
    std::string key;
    std::uint32_t w = 0, h = 0;
    bool operator==(const CacheKey&) const = default;
};

// Keyed with a random seed drawn once per process, so stored documents
// cannot choose keys that collide.
struct CacheKeyHash {
    std::size_t seed;
    std::size_t operator()(const CacheKey& k) const {
        std::size_t x = std::hash<std::string>{}(k.key) ^ seed;
        // Width and height fill separate halves of one 64-bit number, so 64 × 32 and 32 × 64 go
        // into the hash as different values. The shifts then spread the string's hash over more
        // bits.
        x ^= (std::size_t{k.w} << 32 | k.h) + 0x9E3779B97F4A7C15ull + (x << 6) + (x >> 2);
        return x;
    }
};

// `lock` guards both other members. `bytes` must equal the summed `byte_size` of the pixmaps in
// `map`, so each change to the map has to adjust it under the same lock.
struct RenderCache {
    std::mutex lock;
    // The hash object carries the seed and has no default for it, so it is passed in explicitly; 0
    // is just the initial bucket count.
    std::unordered_map<CacheKey, std::shared_ptr<const Pixmap>, CacheKeyHash> map{
        0, CacheKeyHash{std::random_device{}()}};
    std::size_t bytes = 0;
};

RenderCache& render_cache() {
    static RenderCache cache;
    return cache;
}

}  // namespace

// Returns the picture for a key cap or table stamp from the cache, or renders and stores it. Null
// means an unknown key or a failed rendering. The result is shared and constant, since other
// callers may hold the same pixmap, and it stays valid after the cache drops it.
std::shared_ptr<const Pixmap> render_builtin(std::string_view key, std::uint32_t width,
                                             std::uint32_t height) {
    RenderCache& cache = render_cache();
    CacheKey ck{std::string(key), width, height};
    {
        std::lock_guard guard(cache.lock);
        // The returned pointer is copied while the lock is still held, so another thread can't
        // clear the entry in between.
        if (auto it = cache.map.find(ck); it != cache.map.end()) return it->second;
    }

    // Rendering happens without the lock; two threads missing the same entry
    // both render it and the later insertion wins.
    std::optional<Pixmap> made;
    // What follows the prefix is the label, which can be any text, so the number of different keys
    // has no natural end and the cache needs its limits.
    if (is_key_cap(key)) {
        made = render_key(key.substr(k_key_prefix.size()), width, height);
    } else {
        const auto row = std::find_if(k_stamps.begin(), k_stamps.end(),
                                      [&](const StampDef& s) { return s.key == key; });
        // Unknown keys and failed renderings are not stored, so the next request tries them again.
        if (row == k_stamps.end()) return nullptr;
        made = render_svg(row->svg, width, height);
    }
    if (!made) return nullptr;
    auto pixmap = std::make_shared<const Pixmap>(std::move(*made));
    const std::size_t size = pixmap->byte_size();
    // Such a pixmap would break the byte limit even in an empty cache, and inserting it would
    // first throw out everything else.
    if (size > k_render_cache_max_bytes) return pixmap;  // too big to keep

    std::lock_guard guard(cache.lock);
    // The new pixmap is counted before it goes in, so the total stays within the byte limit
    // afterwards.
    if (cache.map.size() > k_render_cache_max_entries ||
        cache.bytes + size > k_render_cache_max_bytes) {
        // Everything is dropped at once instead of tracking which entry is oldest; the entries are
        // simply rendered again when next needed. Both members have to be reset together.
        cache.map.clear();
        cache.bytes = 0;
    }
    // The pointer is copied, not moved, because it is still needed for the replacement below and
    // for the return.
    auto [it, inserted] = cache.map.try_emplace(std::move(ck), pixmap);
    if (!inserted) {
        // Another thread stored this key while this one was rendering. Its size must come off
        // before the pointer is replaced, or `bytes` would count the entry twice: with 16384 bytes
        // each, the total goes down by 16384 and back up by the same.
        cache.bytes -= it->second->byte_size();
        it->second = pixmap;
    }
    // Runs for a new and for a replaced entry alike, which is why the branch above only subtracts.
    cache.bytes += size;
    return pixmap;
}

std::size_t render_cache_size() {
    // Reading needs the lock as well, because another thread may be changing the map at that
    // moment.
    std::lock_guard guard(render_cache().lock);
    return render_cache().map.size();
}

// The pixel bytes of the pixmaps now held, without the keys or the map's own memory. Pixmaps that
// callers still hold after a clear are no longer counted.
std::size_t render_cache_bytes() {
    std::lock_guard guard(render_cache().lock);
    return render_cache().bytes;
}

}  // namespace qy::core::render::stamps

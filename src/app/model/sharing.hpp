#pragma once
// The clipboard and sharing: Copy, Cut, Paste and Copy All of the active
// image, and handing a tab to a share destination (clipboard, file, program,
// mail, printer, upload). Flattening, file writes and external programs run
// on workers that answer through the jobs. GUI thread.

#include "app/model/job.hpp"
#include "core/basics/pixels.hpp"
#include "core/model/object.hpp"
#include "core/model/presets.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qy::app::model {

class AppModel;

// A picture shared or copied from a HiDPI capture, scaled down by the
// capture's factor (above 1.01; halves rounded away from zero, at least 1).
core::RgbaImage downscale_for_share(core::RgbaImage image, float scale_factor);

// The saved programs after `program` was chosen: moved or inserted at the
// front, at most 8 kept.
inline constexpr std::size_t k_max_share_programs = 8;
void remember_program(std::vector<std::string>& programs, const std::string& program);

class Sharing {
public:
    explicit Sharing(AppModel& app) : m_app(app) {}

    // [SECTION] Clipboard
    // Copy and Cut, Paste, and the images the commands share.
    enum class Copy : std::uint8_t { Keep, Cut };
    void copy(Copy mode);
    void paste();
    // Copy All of the active image: flattened by a worker, handed to the
    // clipboard when the picture comes back (copy_all_ready).
    void copy_all();
    void copy_all_ready(job::ClipboardPicture picture);
    // Every other write to the clipboard calls this, so a Copy All still
    // flattening never replaces what was copied after it.
    void clipboard_written() { ++m_clipboard_serial; }
    bool copies_flattening() const { return m_copies_flattening > 0; }
    std::optional<core::RgbaImage> active_flattened();
    core::RgbaImage maybe_downscale(core::RgbaImage image);

    // [SECTION] Sharing
    void share_active(core::ShareDestination destination);
    void share_item(std::size_t index, core::ShareDestination destination);
    // A file destination that asked where: the chosen path.
    void share_to_file(TabId tab, core::ShareDestination destination, std::string path);
    // The "Open With" picker: the chosen program is stored and shared to.
    void choose_program();
    // Stores a program chosen in the "Open With" picker and queues its share
    // command; a path that is not valid UTF-8 cannot be stored as text and
    // run again, so it is refused with a toast.
    void program_chosen(const std::string& path);

    // [SECTION] State
    // The fingerprint of the picture the last object copy put on the
    // clipboard, so Paste knows it again.
    std::uint64_t clipboard_stamp = 0;
    // The objects of the last object Copy or Cut, as they were.
    std::vector<core::Object> copied_objects;

private:
    AppModel& m_app;
    std::uint64_t m_clipboard_serial = 0;  // one per write to the clipboard
    int m_copies_flattening = 0;           // Copy All workers not yet answered
};

}  // namespace qy::app::model

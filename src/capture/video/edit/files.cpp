/*
 * Works out names and identity for an output path. The container choice and the sibling name are
 * computed from the path's text through one shared extension rule, so both agree on what an
 * extension is; the identity check alone asks the file system.
 */
#include "capture/video/edit/files.hpp"

#include "core/basics/file.hpp"

#include <sys/stat.h>

#include <string>
#include <string_view>
#include <system_error>

namespace qy::capture::video::edit {

namespace fs = std::filesystem;

namespace {

// Where the extension's dot is in a file name: none for "..", or for a
// name whose only dot is its first character.
std::size_t extension_dot(std::string_view name) {
    // The search below would find the second dot here and leave "." as the stem.
    if (name == "..") return std::string_view::npos;
    const std::size_t dot = name.rfind('.');
    return dot == 0 ? std::string_view::npos : dot;
}

bool is_ascii_mov(std::string_view ext) {
    if (ext.size() != 3) return false;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(ext[0]) == 'm' && lower(ext[1]) == 'o' && lower(ext[2]) == 'v';
}

}  // namespace

mp4::Flavour container_for(const fs::path& output) {
    // Bytes that are not UTF-8 can never spell "mov", so no separate check.
    const std::string name = output.filename().string();
    const std::size_t dot = extension_dot(name);
    return dot != std::string::npos && is_ascii_mov(std::string_view(name).substr(dot + 1))
               ? mp4::Flavour::Mov
               : mp4::Flavour::Mp4;
}

bool same_file(const fs::path& a, const fs::path& b) {
    std::error_code ea, eb;
    const fs::path ca = fs::canonical(a, ea);
    const fs::path cb = fs::canonical(b, eb);
    if (ea || eb) return false;
    if (ca == cb) return true;
    // The canonical paths have symbolic links resolved already, so two that still differ can only
    // meet as hard links, which device and inode together reveal.
    struct stat sa {}, sb {};
    if (::stat(ca.c_str(), &sa) != 0 || ::stat(cb.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

fs::path trim_sibling(const fs::path& output) {
    constexpr std::string_view k_tail = ".qytrim";
    std::string name = output.filename().string();
    if (const std::size_t dot = extension_dot(name); dot != std::string::npos) name.resize(dot);
    const std::size_t room = core::file::k_max_name - k_tail.size();
    if (name.size() > room) {
        // name[cut] is the first byte dropped. While it is a UTF-8 continuation byte the cut moves
        // back, so a cut between C3 and A9 of "é" drops both.
        std::size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name.resize(cut);
    }
    return output.parent_path() / (name + std::string(k_tail));
}

}  // namespace qy::capture::video::edit

/*
 * Runs one file request at a time as a modal window. A request is stored in m_request and show()
 * lists its folder; from then on draw() runs every frame and turns clicks and typed text into a
 * new listing, an error, an overwrite question or an answer. finish() stores the answer and drops
 * the request, and poll() hands that answer out once, with an empty list standing for a cancelled
 * dialog. Because finish() empties m_request in the middle of a frame, the later steps of draw()
 * test it again before using it.
 */
#include "app/dialogs/builtin_file_dialog.hpp"

#include "app/frame/frame.hpp"
#include "app/frame/items.hpp"
#include "app/frame/panels.hpp"
#include "app/shell/fallback_glyphs.hpp"
#include "app/shell/palette.hpp"
#include "app/shell/theme.hpp"

#include <imgui.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

namespace qy::app::dialogs {
namespace {

namespace fs = std::filesystem;

// Changes ASCII letters only; the bytes of other UTF-8 characters stay as they are.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Only the name is lowered, so the extensions passed in must already be lower case. "a.tar.GZ" is
// tested as "gz", while ".profile" counts as having no extension and passes only an empty list.
bool passes(const std::string& name, const std::vector<std::string>& extensions) {
    if (extensions.empty()) return true;
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    const std::string ext = lower(name.substr(dot + 1));
    return std::find(extensions.begin(), extensions.end(), ext) != extensions.end();
}

// Falls back to the working directory when HOME is unset or empty.
fs::path home_folder() {
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    return fs::current_path();
}

// Edits through a fixed buffer, so text beyond 4095 bytes is cut. The string is written back every
// frame, whatever the result; with EnterReturnsTrue that result means Enter, not a change.
bool text_field(const char* id, std::string& text, float width, ImGuiInputTextFlags flags) {
    char buf[4096];
    const std::size_t n = std::min(text.size(), sizeof buf - 1);
    std::copy_n(text.data(), n, buf);
    buf[n] = 0;
    ImGui::SetNextItemWidth(width);
    const bool entered = ImGui::InputText(id, buf, sizeof buf, flags);
    text = buf;
    return entered;
}

bool button(const char* label) {
    return shell::pill_button(label, shell::k_dialog_button, shell::ButtonState::Enabled, 28)
        .clicked;
}
bool prominent(const char* label) {
    return shell::pill_button(label, shell::k_prominent, shell::ButtonState::Enabled, 28).clicked;
}

// The extension of the last component, lower case, without the dot; empty
// when the name has none (or only a leading dot).
std::string extension_of(std::string_view name) {
    // Looks at the last component alone, so the dot in "/a.b/shot" is not taken for an extension.
    const auto slash = name.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
    const auto dot = last.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return lower(std::string(last.substr(dot + 1)));
}

}  // namespace

std::optional<std::size_t> filter_of_name(std::string_view name,
                                          const std::vector<FileDialogs::Filter>& filters) {
    const std::string ext = extension_of(name);
    if (ext.empty()) return std::nullopt;
    for (std::size_t i = 0; i < filters.size(); ++i)
        if (std::find(filters[i].extensions.begin(), filters[i].extensions.end(), ext) !=
            filters[i].extensions.end())
            return i;
    return std::nullopt;
}

// With PNG chosen and "jpg" belonging to another filter, "shot.jpg" loses its last four characters
// and becomes "shot.png". In "v1.2" the "2" belongs to no filter, so the result is "v1.2.png".
std::string name_for_filter(std::string_view name, const std::vector<FileDialogs::Filter>& filters,
                            std::size_t chosen) {
    std::string out(name);
    // A filter without extensions accepts any name as typed.
    if (out.empty() || chosen >= filters.size() || filters[chosen].extensions.empty()) return out;
    const auto& wanted = filters[chosen].extensions;
    const std::string ext = extension_of(out);
    if (std::find(wanted.begin(), wanted.end(), ext) != wanted.end()) return out;
    // Another filter's extension is replaced; any other dot is part of the name.
    if (filter_of_name(out, filters)) out.resize(out.size() - ext.size() - 1);
    return out + "." + wanted.front();
}

std::string saved_name(std::string_view name, const std::vector<FileDialogs::Filter>& filters,
                       std::size_t shown, bool picked) {
    // With PNG merely proposed, a typed extension of another filter switches to that filter; once
    // PNG has been picked, the same extension is replaced by "png".
    if (!picked)
        if (const auto typed = filter_of_name(name, filters)) shown = *typed;
    return name_for_filter(name, filters, shown);
}

BuiltinFileDialog::BuiltinFileDialog(std::optional<fs::path> start, std::function<void()> wake)
    : m_home(start ? *start : home_folder()), m_wake(std::move(wake)) {}

std::vector<BuiltinFileDialog::Entry> BuiltinFileDialog::list(
    const fs::path& folder, const std::vector<std::string>& extensions) {
    std::vector<Entry> out;
    std::error_code ec;
    // Errors go to ec instead of being thrown: a folder that cannot be opened gives an empty list,
    // and a failure part way keeps the entries read so far.
    for (fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.empty() || name.front() == '.') continue;
        std::error_code type_ec;
        // Follows symbolic links, so a link to a folder is listed as a folder.
        const bool folder_entry = it->is_directory(type_ec);
        // Folders skip the filter, otherwise the user could not walk through them to the files.
        if (!folder_entry && !passes(name, extensions)) continue;
        out.push_back({std::move(name), folder_entry});
    }
    // Names compare by byte, so "Zoo" comes before "apple".
    std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) {
        if (a.folder != b.folder) return a.folder;
        return a.name < b.name;
    });
    return out;
}

void BuiltinFileDialog::open(const OpenRequest& request) {
    if (m_request) return;  // one dialog at a time
    Request r;
    r.title = request.title.empty() ? "Open" : request.title;
    r.multiple = request.multiple;
    // Without extensions there is no filter at all: every visible file is listed and the format
    // box is not drawn.
    if (!request.extensions.empty())
        r.filters.push_back({request.filter_name.empty() ? "Files" : request.filter_name,
                             request.extensions});
    m_request = std::move(r);
    m_field.clear();
    show(m_home);
}

void BuiltinFileDialog::save(const SaveRequest& request) {
    if (m_request) return;
    Request r;
    r.save = true;
    r.title = request.title.empty() ? "Save" : request.title;
    r.filters = request.filters;
    // The filter shown is the proposed name's.
    m_filter = filter_of_name(request.file_name, r.filters).value_or(0);
    m_filter_chosen = false;
    m_request = std::move(r);
    m_field = request.file_name;
    std::error_code ec;
    // A requested folder that is missing or unreadable falls back to m_home.
    show(request.folder && fs::is_directory(*request.folder, ec) ? fs::path(*request.folder)
                                                                 : m_home);
}

void BuiltinFileDialog::choose_folder(const FolderRequest& request) {
    if (m_request) return;
    Request r;
    r.folder = true;
    r.title = request.title.empty() ? "Choose Folder" : request.title;
    m_request = std::move(r);
    m_field.clear();
    std::error_code ec;
    show(request.folder && fs::is_directory(*request.folder, ec) ? fs::path(*request.folder)
                                                                 : m_home);
}

// Empties m_answer as it returns it, so an answer is delivered once and later calls give nothing
// until the next one.
std::optional<std::vector<std::string>> BuiltinFileDialog::poll() {
    return std::exchange(m_answer, std::nullopt);
}

// Moves to a folder, or lists the current one again, and resets what depended on the old listing.
// m_field is left alone, so callers clear or restore it themselves.
void BuiltinFileDialog::show(const fs::path& folder) {
    m_folder = folder.lexically_normal();
    // Open and folder requests do not set m_filter, so an index left by an earlier save is brought
    // into range here: 3 with a single filter becomes 0.
    m_filter = std::min(m_filter, m_request && !m_request->filters.empty()
                                      ? m_request->filters.size() - 1
                                      : std::size_t{0});
    const std::vector<std::string> none;
    m_entries = list(m_folder, m_request && !m_request->filters.empty()
                                   ? m_request->filters[m_filter].extensions
                                   : none);
    // A folder request has no filters, so list() returned the files too.
    if (m_request && m_request->folder)
        std::erase_if(m_entries, [](const Entry& e) { return !e.folder; });
    // The picks are bare names and would point to other files under a new folder.
    m_chosen.clear();
    m_replace.reset();
    m_error.clear();
    m_focus_field = true;
    // Focusing the path field takes a frame or two of its own.
    m_settling = 3;
    if (m_wake) m_wake();
}

void BuiltinFileDialog::finish(std::vector<std::string> paths) {
    m_answer = std::move(paths);
    m_request.reset();
    m_replace.reset();
    m_home = m_folder;  // the next dialog starts where this one ended
}

// "~" and "~/a" are taken from the home folder, but "~bob" is an ordinary relative name. ".." is
// resolved in the text alone: "../x" typed in /home/a gives /home/x.
fs::path BuiltinFileDialog::typed_path() const {
    fs::path p(m_field);
    if (!m_field.empty() && m_field.front() == '~' &&
        (m_field.size() == 1 || m_field[1] == '/'))
        p = home_folder() / m_field.substr(std::min<std::size_t>(2, m_field.size()));
    return (p.is_absolute() ? p : m_folder / p).lexically_normal();
}

// Needs a live request. It ends by answering through finish(), by listing a typed folder, or by
// leaving the dialog open with an error or the overwrite question.
void BuiltinFileDialog::accept() {
    std::error_code ec;
    if (m_request->folder) {
        // Nothing typed or picked: the folder shown is the one chosen.
        const fs::path path = m_field.empty() ? m_folder : typed_path();
        if (!fs::is_directory(path, ec)) {
            m_error = "No such folder: " + path.string();
            return;
        }
        m_folder = path;
        finish({path.string()});
        return;
    }
    // The field is empty here after Ctrl picks, which clear it; any text in the field takes
    // precedence over the picks.
    if (!m_request->save && m_field.empty() && !m_chosen.empty()) {
        std::vector<std::string> paths;
        for (const auto& name : m_chosen) paths.push_back((m_folder / name).string());
        finish(std::move(paths));
        return;
    }
    if (m_field.empty()) return;
    fs::path path = typed_path();
    // A path that names a folder is entered rather than answered, also when saving.
    if (fs::is_directory(path, ec)) {
        m_field.clear();
        show(path);
        return;
    }
    // A typed name whose extension disagrees with a format picked here takes
    // the format's: the name is what decides how the file is written.
    if (m_request->save && !m_request->filters.empty()) {
        m_field = saved_name(m_field, m_request->filters, m_filter, m_filter_chosen);
        // The name may have changed, so the path has to be built again before the checks below.
        path = typed_path();
    }
    if (!m_request->save) {
        if (!fs::exists(path, ec)) {
            m_error = "No such file: " + path.string();
            return;
        }
        finish({path.string()});
        return;
    }
    // Folders are not created for a save; the parent must exist.
    if (!fs::is_directory(path.parent_path(), ec)) {
        m_error = "No such folder: " + path.parent_path().string();
        return;
    }
    // Looks at the link itself, so even a link whose target is gone brings up the question.
    if (fs::exists(fs::symlink_status(path, ec))) {
        m_replace = path;
        return;
    }
    finish({path.string()});
}

// Returns true for any frame that began with a request, including the one that ends it.
bool BuiltinFileDialog::draw(frame::Context& context) {
    if (!m_request) return false;
    if (m_settling > 0) {
        --m_settling;
        context.request_redraw();
    }
    constexpr const char* k_id = "qy-file-dialog";
    ImGui::SetNextWindowSize(ImVec2(640, 460), ImGuiCond_Appearing);
    if (!frame::begin_modal(k_id, 100, ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoTitleBar)) return true;

    shell::push_font(shell::bold(15));
    ImGui::TextUnformatted(m_request->title.c_str());
    ImGui::PopFont();

    // The root has no relative part and stays where it is. Calling show() directly is possible
    // because the loop over m_entries has not started.
    if (button("Up")) show(m_folder.has_relative_path() ? m_folder.parent_path() : m_folder);
    ImGui::SameLine(0, 8);
    ImGui::AlignTextToFramePadding();
    const std::string folder_text = m_folder.string();
    shell::want_glyphs(folder_text);
    ImGui::TextUnformatted(folder_text.c_str());

    // Remembered until the drawing is done: show() replaces m_entries, which the loop below is
    // still walking.
    std::optional<fs::path> enter;
    bool accept_now = false;
    const float list_height = ImGui::GetContentRegionAvail().y - 110;
    if (ImGui::BeginChild("listing", ImVec2(0, std::max(80.0f, list_height)), true)) {
        for (const auto& e : m_entries) {
            const std::string label = e.folder ? e.name + "/" : e.name;
            shell::want_glyphs(label);
            const bool chosen = std::find(m_chosen.begin(), m_chosen.end(), e.name) != m_chosen.end();
            const bool clicked = ImGui::Selectable(label.c_str(), chosen,
                                                   ImGuiSelectableFlags_AllowDoubleClick);
            frame::note_item(label);
            if (!clicked) continue;
            const bool twice = ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
            if (e.folder) {
                if (twice) enter = m_folder / e.name;
                // In folder mode a click picks the folder for Choose.
                if (m_request->folder) m_field = twice ? std::string() : e.name;
                continue;
            }
            // Ctrl toggles a name among the picks and clears the field, so that accept() answers
            // with the picks instead of a typed path.
            if (!m_request->save && m_request->multiple && ImGui::GetIO().KeyCtrl) {
                if (chosen)
                    m_chosen.erase(std::find(m_chosen.begin(), m_chosen.end(), e.name));
                else
                    m_chosen.push_back(e.name);
                m_field.clear();
            } else {
                // A plain click leaves one pick and copies its name into the field, where it can
                // still be edited.
                m_chosen = {e.name};
                m_field = e.name;
            }
            // The question was about the earlier name, so a new pick withdraws it.
            m_replace.reset();
            if (twice) accept_now = true;
        }
    }
    ImGui::EndChild();

    if (!m_request->filters.empty()) {
        ImGui::SetNextItemWidth(240);
        const auto& current = m_request->filters[m_filter];
        if (ImGui::BeginCombo("##filter", current.name.c_str())) {
            for (std::size_t i = 0; i < m_request->filters.size(); ++i) {
                const bool picked =
                    ImGui::Selectable(m_request->filters[i].name.c_str(), i == m_filter);
                frame::note_item(m_request->filters[i].name);
                if (!picked) continue;
                m_filter = i;
                m_filter_chosen = true;
                // The name follows the format, so what is written is what is chosen.
                if (m_request->save) m_field = name_for_filter(m_field, m_request->filters, i);
                enter = m_folder;  // list again with the new filter
            }
            ImGui::EndCombo();
        } else {
            frame::note_item("Format");
        }
    }

    // Focus goes to the next item submitted, so this has to stand directly before the path field.
    if (m_focus_field) {
        ImGui::SetKeyboardFocusHere();
        m_focus_field = false;
    }
    if (text_field("##path", m_field, 480,
                   ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll))
        accept_now = true;
    frame::note_item("File name");
    if (!m_error.empty()) ImGui::TextColored(ImVec4(1, 0.4f, 0.35f, 1), "%s", m_error.c_str());

    bool cancel = false;
    // While the question stands it takes the place of the usual buttons, and its Cancel withdraws
    // just the question.
    if (m_replace) {
        ImGui::Text("\"%s\" already exists. Replace it?", m_replace->filename().c_str());
        if (prominent("Replace")) finish({m_replace->string()});
        ImGui::SameLine(0, 8);
        if (button("Cancel")) m_replace.reset();
    } else {
        if (prominent(m_request->folder ? "Choose" : m_request->save ? "Save" : "Open"))
            accept_now = true;
        ImGui::SameLine(0, 8);
        cancel = button("Cancel");
    }
    // Escape steps back once at a time: first out of the question, then out of the dialog.
    if (m_request && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) {
        if (m_replace)
            m_replace.reset();
        else
            cancel = true;
    }

    // Entering a folder wins over accepting in the same frame. A save keeps its file name across
    // folders; the other modes start with an empty field.
    if (m_request && enter) {
        const std::string keep = m_request->save ? m_field : std::string();
        show(*enter);
        m_field = keep;
    } else if (m_request && accept_now && !m_replace) {
        accept();
    }
    // accept() may have answered in this very frame; without the test, a cancel would overwrite
    // that answer with an empty list.
    if (m_request && cancel) finish({});
    if (!m_request) frame::close_modal();
    frame::end_modal();
    return true;
}

}  // namespace qy::app::dialogs

// The file dialogs of a video tab: its save ("Save as MP4…", Save, Save As)
// and the Create GIF window's export. The chosen file starts the worker; the
// worker reports through the job channel, which also wakes the window.

#include "app/model/app_model.hpp"
#include "app/video/save_dialog.hpp"

namespace qy::app::model {

namespace {

VideoDoc* video_of(Item* item) { return item ? std::get_if<VideoDoc>(item) : nullptr; }

}  // namespace

void Tabs::ask_video_save(TabId tab) {
    const VideoDoc* doc = video_of(find(tab));
    if (!doc || !doc->decoder) return;
    const video_tab::SaveProposal proposal = video_tab::video_save_proposal(doc->path);
    FileDialogs::SaveRequest r;
    r.file_name = proposal.file_name;
    r.filters = {{proposal.filter_name, {proposal.extension}}};
    (void)m_app.files.ask_save(file_request::SaveVideo{tab}, r);
}

void Tabs::ask_gif_export(TabId tab) {
    const VideoDoc* doc = video_of(find(tab));
    if (!doc || !doc->decoder) return;
    FileDialogs::SaveRequest r;
    r.file_name = video_tab::gif_file_name(doc->title());
    r.filters = {{"GIF", {"gif"}}};
    (void)m_app.files.ask_save(file_request::ExportGif{tab}, r);
}

void Tabs::save_video_to(TabId tab, const std::string& path) {
    const VideoDoc* doc = video_of(find(tab));
    if (!doc) return;  // the tab closed while the dialog was open
    video_tab::SaveOrder order =
        video_tab::save_order(*doc, path, video_tab::save_as_hevc(m_app.settings.video_hevc));
    order.done = send_video_saved(m_app.job_sender());
    video_tab::start_save_worker(std::move(order));
}

void Tabs::export_gif_to(TabId tab, const std::string& path) {
    VideoDoc* doc = video_of(find(tab));
    if (!doc) return;
    video_tab::GifOrder order = video_tab::gif_order(*doc, path);
    order.done = send_video_saved(m_app.job_sender());
    video_tab::start_gif_worker(std::move(order));
    doc->gif_window_open = false;
}

}  // namespace qy::app::model

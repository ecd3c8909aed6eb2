#pragma once
// Background results for the GUI thread: the Job a worker sends when it is
// done, and the channel that carries jobs (any number of senders, one
// receiver that drains it once per frame).

#include "app/vocabulary/tab_id.hpp"
#include "core/basics/error.hpp"
#include "core/basics/pixels.hpp"
#include "core/model/document.hpp"
#include "core/model/object/kinds.hpp"
#include "ocr/text_line.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qy::capture::video::reader {
class VideoReader;
}  // namespace qy::capture::video::reader

namespace qy::app::model {

// The failure text of a worker that could not start.
inline constexpr std::string_view k_no_thread = "no thread could be started for it";
// That failure as an error. A job record built without its outcome holds it,
// so the reply sent when no thread could start is the record as first built.
inline Error no_thread() { return Error::make(std::string(k_no_thread)); }

using vocabulary::TabId;

namespace job {
// Whether recognised text also goes to the clipboard (a Grab Text capture's
// "copy only") besides the result dialog.
enum class TextCopy : std::uint8_t { DialogOnly, AlsoClipboard };
struct OcrText {
    std::string title;
    TextCopy copy = TextCopy::DialogOnly;
    Result<std::string> result = no_thread();
};
struct OcrLines {
    enum class Purpose : std::uint8_t { SmartRedact, AutoSimplify, EditText };
    Purpose purpose = Purpose::SmartRedact;
    float x = 0, y = 0;  // the point of an Edit Text request
    // The tab the request was made for: tabs move when others open or
    // close while the worker runs.
    TabId tab;
    Result<std::vector<ocr::TextLine>> result = no_thread();
};
struct ModelsDownloaded {
    Result<std::monostate> result = no_thread();
};
struct AutosaveDone {
    std::string id;
    std::uint32_t width = 0, height = 0;
    // The revision the worker wrote.
    std::uint64_t revision = 0;
    // The project file written, relative to the library folder.
    std::string file;
    // Whether it was written: a failed autosave leaves the document dirty
    // so it is written again.
    Result<void> result = no_thread();
};
struct Message {
    std::string text;
};
struct WebcamPhoto {
    Result<core::RgbaImage> result = no_thread();
};
struct VideoSaved {
    Result<std::string> result = no_thread();
};
struct VideoCreated {
    std::string title;
    Result<std::string> result = no_thread();
};
// An image tab written to its own file (Save, Save As).
struct ItemSaved {
    TabId tab;
    std::string path;
    std::uint64_t revision = 0;  // the revision that was written
    Result<void> result = no_thread();
};
// A placeholder tab's project, read on a worker.
struct TabRead {
    TabId tab;
    std::string path;
    Result<core::Document> document = no_thread();
};
// A video tab's reader, opened on a worker, or why it could not be.
struct VideoOpened {
    TabId tab;
    Result<std::shared_ptr<::qy::capture::video::reader::VideoReader>> reader = no_thread();
};
// A picture read for a new stamp (Import Stamp).
struct StampImported {
    core::StampSource source;
};
// The flattened picture of a Copy All, for the clipboard; `serial` tells
// whether something was copied after it was asked for.
struct ClipboardPicture {
    std::uint64_t serial = 0;
    Result<core::RgbaImage> picture = no_thread();  // fails when a video frame could not be decoded
    bool video_frame = false;  // a video tab's frame, not a flattened image
};
// The captures a composition command works on (the Library view's selection
// or the open images), read and flattened on a worker, in order.
struct SelectedImages {
    enum class Purpose : std::uint8_t { Combine, Template, Video };
    Purpose purpose = Purpose::Combine;
    std::vector<core::RgbaImage> images;
};
}  // namespace job

// Copied, moved and destroyed through functions compiled once (job.cpp).
using JobVariant =
    std::variant<job::OcrText, job::OcrLines, job::ModelsDownloaded, job::AutosaveDone,
                 job::Message, job::WebcamPhoto, job::VideoSaved, job::VideoCreated, job::ItemSaved,
                 job::StampImported, job::TabRead, job::ClipboardPicture, job::VideoOpened,
                 job::SelectedImages>;

struct Job : JobVariant {
    using JobVariant::JobVariant;
    Job();
    Job(const Job&);
    Job(Job&&) noexcept;
    Job& operator=(const Job&);
    Job& operator=(Job&&) noexcept;
    ~Job();
};

// The jobs' way to the GUI thread: an unbounded core::Channel of jobs that
// also asks the GUI for a frame once a job is sent. Senders are cheap
// copies; a send after the receiver is gone is dropped.
class JobChannel {
public:
    class Sender {
    public:
        // False when the receiver is gone (the job is dropped).
        bool send(Job job) const;
        // Asks the GUI for a frame once a job is sent (thread-safe).
        void set_wake(std::function<void()> wake) const;

    private:
        friend class JobChannel;
        struct Shared;
        explicit Sender(std::shared_ptr<Shared> s) : m_shared(std::move(s)) {}
        std::shared_ptr<Shared> m_shared;
    };

    JobChannel();
    ~JobChannel();  // closes: later sends are dropped
    JobChannel(const JobChannel&) = delete;
    JobChannel& operator=(const JobChannel&) = delete;

    Sender sender() const { return Sender(m_shared); }
    // Every job sent so far, in sending order, without blocking.
    std::vector<Job> drain();
    // As drain(), first waiting up to `seconds` for a job when there is none
    // (the exit save waits so for autosaves).
    std::vector<Job> drain_within(double seconds);

private:
    std::shared_ptr<Sender::Shared> m_shared;
};

// A video worker's report as a VideoSaved job on `jobs`: the path, or the
// failure in its chained form; dropped when the receiver is gone.
std::function<void(const Result<std::string>&)> send_video_saved(JobChannel::Sender jobs);

}  // namespace qy::app::model

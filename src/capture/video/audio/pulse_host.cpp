// The PulseAudio host, over libpulse's threaded main loop (PipeWire's
// pipewire-pulse answers the same protocol). Every call into the context is
// made under the loop's lock; waits give up after k_host_timeout_ms.

#include "capture/video/audio/host.hpp"

#include <pulse/pulseaudio.h>

#include <map>

namespace qy::capture::video::audio {

namespace {

// Holds the main loop's lock for a scope. The loop thread runs its callbacks with this lock held,
// so while a LoopLock exists no callback is running, except during a wait, which gives the lock
// up. It must not be taken on the loop thread itself, and so not from inside a callback.
class LoopLock {
public:
    explicit LoopLock(pa_threaded_mainloop* loop) : m_loop(loop) { pa_threaded_mainloop_lock(m_loop); }
    ~LoopLock() { pa_threaded_mainloop_unlock(m_loop); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* m_loop;
};

// Wakes the threads sleeping in PulseHost::wait. The 0 means the loop does not pause for them to
// acknowledge it.
void signal_loop(pa_threaded_mainloop* loop) { pa_threaded_mainloop_signal(loop, 0); }

std::optional<pa_sample_format_t> pulse_format(SampleFormat f) {
    switch (f) {
        case SampleFormat::U8: return PA_SAMPLE_U8;
        case SampleFormat::I16: return PA_SAMPLE_S16NE;
        case SampleFormat::I32: return PA_SAMPLE_S32NE;
        case SampleFormat::F32: return PA_SAMPLE_FLOAT32NE;
        case SampleFormat::I8:
        case SampleFormat::U16:
        case SampleFormat::U32:
        case SampleFormat::F64:
        case SampleFormat::I24:
        case SampleFormat::Other: return std::nullopt;
    }
    return std::nullopt;
}

// What we ask a source for: its own format when we read it, else float,
// which the server converts to.
SampleFormat our_format(pa_sample_format_t f) {
    switch (f) {
        case PA_SAMPLE_U8: return SampleFormat::U8;
        case PA_SAMPLE_S16NE: return SampleFormat::I16;
        case PA_SAMPLE_S32NE: return SampleFormat::I32;
        // Any other source format, such as 24-bit or the opposite byte order, is requested as
        // float; pulse_format has a mapping for each value returned here.
        default: return SampleFormat::F32;
    }
}

struct SourceEntry {
    DeviceInfo info;
    pa_sample_spec spec{};
};

// Owns the loop thread and the connection. Streams hold a shared_ptr to the host, so both outlive
// the last stream even if the recorder lets go of the host first.
class PulseHost final : public Host, public std::enable_shared_from_this<PulseHost> {
public:
    static Result<std::shared_ptr<PulseHost>> connect();
    PulseHost() = default;
    ~PulseHost() override;

    Result<std::vector<DeviceInfo>> devices() override;
    std::optional<DeviceInfo> default_input() override;
    std::optional<DeviceInfo> default_output() override;
    Result<StreamConfig> default_input_config(const DeviceInfo& device) override;
    Result<std::unique_ptr<InputStream>> build_input_stream(const DeviceInfo& device,
                                                            const StreamConfig& config,
                                                            DataCallback data,
                                                            ErrorCallback error) override;

    pa_threaded_mainloop* loop() const { return m_loop; }
    // Reads the context's latest error, so call it under the lock and before another request can
    // replace the code.
    Error last_error() const { return error(pa_strerror(pa_context_errno(m_context))); }

    // Under the lock: waits until `done` holds; false after the time-out.
    template <class Done>
    bool wait(Done done) {
        // The timer only wakes the sleeper, so that the deadline gets looked at even when the
        // server sends nothing.
        auto* timer = pa_context_rttime_new(
            m_context, pa_rtclock_now() + pa_usec_t{k_host_timeout_ms} * 1000,
            [](pa_mainloop_api*, pa_time_event*, const timeval*, void* loop) {
                signal_loop(static_cast<pa_threaded_mainloop*>(loop));
            },
            m_loop);
        const pa_usec_t deadline = pa_rtclock_now() + pa_usec_t{k_host_timeout_ms} * 1000;
        bool ok = true;
        // The condition is tested before the first sleep, so a state reached earlier is not waited
        // for. It is tested again after each wake-up, because a signal may belong to some other
        // event on the same loop.
        while (!done()) {
            if (pa_rtclock_now() >= deadline) {
                ok = false;
                break;
            }
            // Gives up the lock while asleep, which lets the loop thread run the callbacks that
            // change the state, and holds it again on return.
            pa_threaded_mainloop_wait(m_loop);
        }
        if (timer) pa_threaded_mainloop_get_api(m_loop)->time_free(timer);
        return ok;
    }
    // Under the lock: waits for an operation to end.
    Result<void> await(pa_operation* op, std::string_view what) {
        // No operation means the request could not even be issued; the context knows why.
        if (!op) return last_error();
        const bool done = wait([&] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
        // The callback's argument often points to a local of the caller, as in sources() and
        // server_defaults(). Cancelling ensures that a late reply does not write to it after the
        // caller has returned.
        if (!done) pa_operation_cancel(op);
        // The reference is ours to release on both paths, finished or cancelled.
        pa_operation_unref(op);
        if (!done) return fail("{} timed out", what);
        return ok();
    }

private:
    Result<std::vector<SourceEntry>> sources();
    Result<std::pair<std::string, std::string>> server_defaults();  // sink, source

    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
};

// One record stream. The data and error callbacks run on the loop thread under its lock, so a slow
// one holds up everything else on this connection, and neither may destroy the stream or call back
// into the host.
class PulseStream final : public InputStream {
public:
    PulseStream(std::shared_ptr<PulseHost> host, DataCallback data, ErrorCallback error)
        : m_host(std::move(host)), m_data(std::move(data)), m_error(std::move(error)) {}
    ~PulseStream() override {
        // open() was not called or could not create the stream, so nothing needs undoing.
        if (!m_stream) return;
        LoopLock lock(m_host->loop());
        // With the lock held no callback is in progress, and clearing both here means none can
        // start later with a pointer to this dead object. Disconnecting first could still report a
        // state change to it.
        pa_stream_set_read_callback(m_stream, nullptr, nullptr);
        pa_stream_set_state_callback(m_stream, nullptr, nullptr);
        pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
    }

    Result<void> open(pa_context* context, const std::string& device, const pa_sample_spec& spec) {
        LoopLock lock(m_host->loop());
        m_stream = pa_stream_new(context, "Quillotype recording", &spec, nullptr);
        // From here on the destructor cleans up, so the failure returns below need no code of
        // their own.
        if (!m_stream) return m_host->last_error();
        // Both callbacks are in place before connecting, so the wait below cannot miss a state
        // change.
        pa_stream_set_state_callback(m_stream, &PulseStream::on_state, this);
        pa_stream_set_read_callback(m_stream, &PulseStream::on_read, this);
        // Small fragments: the first audio comes at once, so the silence
        // before it measures the real delay.
        pa_buffer_attr attr;
        // The largest value leaves a field to the server; tlength, prebuf and minreq matter only
        // for playback.
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
        // Asks for 20 ms at a time: 48000 Hz stereo in 16 bits makes 48000 * 4 * 0.02 = 3840
        // bytes.
        attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(20'000, &spec));
        // Adjusting latency lets the server tune the source to the fragment size. Starting corked
        // holds audio back until start(), so building a stream does not yet record.
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY |
                                                          PA_STREAM_START_CORKED);
        if (pa_stream_connect_record(m_stream, device.c_str(), &attr, flags) < 0)
            return m_host->last_error();
        pa_stream_state_t state = PA_STREAM_UNCONNECTED;
        const bool settled = m_host->wait([&] {
            state = pa_stream_get_state(m_stream);
            // Ends on success and on failure alike: a refused connection leaves the good states
            // and is reported at once instead of after the time-out.
            return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        });
        if (!settled) return fail("connecting the record stream timed out");
        if (state != PA_STREAM_READY) return m_host->last_error();
        return ok();
    }

    Result<void> start() override {
        LoopLock lock(m_host->loop());
        // Uncorks the stream. The completion callback exists only to wake await(), which then
        // reads the operation's state.
        return m_host->await(pa_stream_cork(
                                 m_stream, 0,
                                 [](pa_stream*, int, void* loop) {
                                     signal_loop(static_cast<pa_threaded_mainloop*>(loop));
                                 },
                                 m_host->loop()),
                             "starting the record stream");
    }

private:
    static void on_state(pa_stream* s, void* self_) {
        auto* self = static_cast<PulseStream*>(self_);
        // A failure during open() reaches the error callback as well as open()'s own result.
        if (pa_stream_get_state(s) == PA_STREAM_FAILED)
            self->m_error(pa_strerror(pa_context_errno(pa_stream_get_context(s))));
        // open() sleeps until the state settles and needs this signal for each change.
        signal_loop(self->m_host->loop());
    }
    static void on_read(pa_stream* s, std::size_t, void* self_) {
        auto* self = static_cast<PulseStream*>(self_);
        // Several fragments may be queued by the time this runs, so it drains them all.
        while (pa_stream_readable_size(s) > 0) {
            const void* data = nullptr;
            std::size_t n = 0;
            if (pa_stream_peek(s, &data, &n) < 0) {
                self->m_error(pa_strerror(pa_context_errno(pa_stream_get_context(s))));
                return;
            }
            // An empty buffer: nothing was handed out, so there is nothing to drop.
            if (n == 0) return;
            // The bytes belong to libpulse and are valid only until the drop below, so the
            // receiver has to copy them.
            if (data) self->m_data({static_cast<const std::byte*>(data), n});  // else a hole
            // Needed for a hole as well, or the next peek would return the same piece again.
            pa_stream_drop(s);
        }
    }

    std::shared_ptr<PulseHost> m_host;
    DataCallback m_data;
    ErrorCallback m_error;
    pa_stream* m_stream = nullptr;
};

Result<std::shared_ptr<PulseHost>> PulseHost::connect() {
    // Held by a shared_ptr from the beginning, which shared_from_this() in build_input_stream
    // depends on. Each failure below leaves the cleanup to the destructor, which copes with a
    // half-built host.
    auto host = std::make_shared<PulseHost>();
    host->m_loop = pa_threaded_mainloop_new();
    if (!host->m_loop) return fail("cannot create the PulseAudio main loop");
    host->m_context = pa_context_new(pa_threaded_mainloop_get_api(host->m_loop), "Quillotype");
    if (!host->m_context) return fail("cannot create a PulseAudio context");
    pa_context_set_state_callback(
        host->m_context,
        [](pa_context*, void* loop) { signal_loop(static_cast<pa_threaded_mainloop*>(loop)); },
        host->m_loop);
    // Without autospawn a missing server is an error rather than a reason to launch one, and
    // default_host() can move on to ALSA. No lock is needed yet, because the loop thread does not
    // exist.
    if (pa_context_connect(host->m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return host->last_error();
    if (pa_threaded_mainloop_start(host->m_loop) < 0) return fail("cannot start the PulseAudio main loop");
    // Declared after host, so on a failed return the lock is released before the host's destructor
    // takes it and frees the loop.
    LoopLock lock(host->m_loop);
    pa_context_state_t state = PA_CONTEXT_UNCONNECTED;
    const bool settled = host->wait([&] {
        state = pa_context_get_state(host->m_context);
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    });
    if (!settled) return fail("connecting to PulseAudio timed out");
    if (state != PA_CONTEXT_READY) return host->last_error();
    return host;
}

PulseHost::~PulseHost() {
    if (m_loop && m_context) {
        {
            LoopLock lock(m_loop);
            // Disconnecting changes the state, so the callback is removed first.
            pa_context_set_state_callback(m_context, nullptr, nullptr);
            pa_context_disconnect(m_context);
            pa_context_unref(m_context);
        }
        // Stopping waits for the loop thread to end, and that thread needs the lock to get there;
        // hence the inner scope that releases it first.
        pa_threaded_mainloop_stop(m_loop);
    } else if (m_context) {
        pa_context_unref(m_context);
    }
    // Last of all, since the context was created on this loop's API.
    if (m_loop) pa_threaded_mainloop_free(m_loop);
}

// Lives on the stack of sources() and is filled on the loop thread; await() keeps it valid until
// the listing has ended or been cancelled.
struct SourceQuery {
    pa_threaded_mainloop* loop;
    std::vector<SourceEntry> found;
    bool failed = false;
};

// Called once per source with eol at 0, then once more with a positive eol at the end or a
// negative one on error. Only that final call wakes the waiter.
void on_source(pa_context*, const pa_source_info* info, int eol, void* query_) {
    auto* q = static_cast<SourceQuery*>(query_);
    if (eol < 0) q->failed = true;
    if (eol != 0) {
        signal_loop(q->loop);
        return;
    }
    SourceEntry e;
    // The info and its strings last only for this call, so they are copied.
    e.info.name = info->name;
    // An empty description counts as missing, so a person is always shown some name.
    e.info.display_name = info->description && *info->description ? info->description : info->name;
    e.spec = info->sample_spec;
    q->found.push_back(std::move(e));
}

Result<std::vector<SourceEntry>> PulseHost::sources() {
    LoopLock lock(m_loop);
    SourceQuery q{m_loop, {}, false};
    QY_TRY(await(pa_context_get_source_info_list(m_context, on_source, &q), "listing sources"));
    // The operation also ends normally when the server reports an error, so the flag has to be
    // checked separately. The lock is still held for last_error().
    if (q.failed) return last_error();
    return std::move(q.found);
}

Result<std::pair<std::string, std::string>> PulseHost::server_defaults() {
    struct Query {
        pa_threaded_mainloop* loop;
        std::pair<std::string, std::string> names;
    } q{m_loop, {}};
    LoopLock lock(m_loop);
    QY_TRY(await(pa_context_get_server_info(
                     m_context,
                     [](pa_context*, const pa_server_info* info, void* q_) {
                         auto* q = static_cast<Query*>(q_);
                         // Info is null when the request failed, and either name may be null; an
                         // entry left empty is how the callers recognise that there is no default.
                         if (info) {
                             if (info->default_sink_name) q->names.first = info->default_sink_name;
                             if (info->default_source_name)
                                 q->names.second = info->default_source_name;
                         }
                         signal_loop(q->loop);
                     },
                     &q),
                 "asking for the server's defaults"));
    return q.names;
}

Result<std::vector<DeviceInfo>> PulseHost::devices() {
    std::vector<DeviceInfo> out;
    for (auto& s : QY_TRY(sources())) out.push_back(std::move(s.info));
    return out;
}

std::optional<DeviceInfo> PulseHost::default_input() {
    auto names = server_defaults();
    if (!names || names->second.empty()) return std::nullopt;
    // A second round trip, because the defaults come as bare names. A source that disappears in
    // between gives no default.
    auto all = sources();
    if (!all) return std::nullopt;
    for (auto& s : *all)
        if (s.info.name == names->second) return s.info;
    return std::nullopt;
}

std::optional<DeviceInfo> PulseHost::default_output() {
    auto names = server_defaults();
    if (!names || names->first.empty()) return std::nullopt;
    // The sink is not looked up, so its identifier also serves as the display name.
    return DeviceInfo{names->first, names->first, false};
}

Result<StreamConfig> PulseHost::default_input_config(const DeviceInfo& device) {
    for (const auto& s : QY_TRY(sources()))
        if (s.info.name == device.name)
            return StreamConfig{s.spec.channels, s.spec.rate, our_format(s.spec.format)};
    return fail("no source named '{}'", device.name);
}

Result<std::unique_ptr<InputStream>> PulseHost::build_input_stream(const DeviceInfo& device,
                                                                   const StreamConfig& config,
                                                                   DataCallback data,
                                                                   ErrorCallback error) {
    const auto format = pulse_format(config.format);
    if (!format) return fail("PulseAudio cannot record {}", sample_format_name(config.format));
    pa_sample_spec spec{*format, config.sample_rate, static_cast<std::uint8_t>(config.channels)};
    // Turns away values such as a zero rate or zero channels before a stream is created with them.
    if (!pa_sample_spec_valid(&spec)) return fail("invalid sample format");
    auto stream = std::make_unique<PulseStream>(shared_from_this(), std::move(data), std::move(error));
    // If this fails, the stream is destroyed on the way out and disconnects itself.
    QY_TRY(stream->open(m_context, device.name, spec));
    return std::unique_ptr<InputStream>(std::move(stream));
}

}  // namespace

Result<std::shared_ptr<Host>> pulse_host() {
    auto host = QY_TRY(PulseHost::connect());
    return std::shared_ptr<Host>(std::move(host));
}

}  // namespace qy::capture::video::audio

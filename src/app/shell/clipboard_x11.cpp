// The X11 clipboard: the program owns the CLIPBOARD selection through a
// service thread on its own connection and reads other owners' content
// through a second connection on the calling thread.
//
// [SECTION] Connection
// [SECTION] Owner thread
// [SECTION] Reading
// [SECTION] Service

#include "app/shell/clipboard_p.hpp"

#include "core/basics/utf8.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <variant>

namespace qy::app::shell {

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

// How long one step of a transfer (an answer, one INCR piece) may take
// before the other side counts as gone.
constexpr std::chrono::milliseconds k_step_time{3000};
// Largest piece of an incremental transfer we send, and the size above
// which a transfer goes incrementally at all.
constexpr std::size_t k_incr_chunk = std::size_t{1} << 20;

// [SECTION] Connection

struct Atoms {
    xcb_atom_t clipboard = 0, targets = 0, timestamp = 0, incr = 0, utf8 = 0, text_plain = 0,
               png = 0, multiple = 0, property = 0, stamp = 0;
};

struct Connection {
    xcb_connection_t* c = nullptr;
    xcb_window_t window = 0;
    Atoms atoms;
    std::size_t max_property = 0;  // largest single ChangeProperty payload

    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() {
        if (c) xcb_disconnect(c);
    }
    bool broken() const { return c == nullptr || xcb_connection_has_error(c) != 0; }
};

Result<std::unique_ptr<Connection>> connect() {
    auto conn = std::make_unique<Connection>();
    int screen_number = 0;
    conn->c = xcb_connect(nullptr, &screen_number);
    if (xcb_connection_has_error(conn->c)) {
        const char* display = std::getenv("DISPLAY");
        return fail("cannot connect to the X server {}",
                    display && *display ? display : "(DISPLAY is not set)");
    }
    const int fd = xcb_get_file_descriptor(conn->c);
    ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);

    const xcb_setup_t* setup = xcb_get_setup(conn->c);
    auto it = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) return fail("the X server has no screen {}", screen_number);
    const xcb_screen_t* screen = it.data;

    conn->window = xcb_generate_id(conn->c);
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(conn->c, XCB_COPY_FROM_PARENT, conn->window, screen->root, -1, -1, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);

    const char* names[] = {"CLIPBOARD",   "TARGETS",   "TIMESTAMP", "INCR",
                           "UTF8_STRING", "text/plain;charset=utf-8", "image/png",
                           "MULTIPLE",    "QUILLOTYPE_SELECTION",     "QUILLOTYPE_TIME"};
    xcb_atom_t* slots[] = {&conn->atoms.clipboard, &conn->atoms.targets,  &conn->atoms.timestamp,
                           &conn->atoms.incr,      &conn->atoms.utf8,     &conn->atoms.text_plain,
                           &conn->atoms.png,       &conn->atoms.multiple, &conn->atoms.property,
                           &conn->atoms.stamp};
    xcb_intern_atom_cookie_t cookies[std::size(names)];
    for (std::size_t i = 0; i < std::size(names); ++i)
        cookies[i] = xcb_intern_atom(conn->c, 0, static_cast<std::uint16_t>(std::strlen(names[i])),
                                     names[i]);
    for (std::size_t i = 0; i < std::size(names); ++i) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(conn->c, cookies[i], nullptr);
        if (!reply) return fail("the X server did not answer");
        *slots[i] = reply->atom;
        std::free(reply);
    }
    // A ChangeProperty request carries 24 bytes of header besides the data.
    const std::size_t max_request = std::size_t{xcb_get_maximum_request_length(conn->c)} * 4;
    conn->max_property = std::min(k_incr_chunk, max_request - 64);
    return conn;
}

// Waits up to `limit` for an event `accept` takes; the others are dropped.
template <typename Accept>
xcb_generic_event_t* wait_event(xcb_connection_t* c, std::chrono::milliseconds limit,
                                Accept&& accept) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
            if (accept(ev)) return ev;
            std::free(ev);
        }
        if (xcb_connection_has_error(c)) return nullptr;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return nullptr;
        pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(left.count()));
    }
}

// [SECTION] Owner thread

// What the program has put on the clipboard.
struct Content {
    bool is_image = false;
    Bytes data;  // UTF-8 text, or the PNG once it is made
};

// An incremental transfer in progress to one requestor.
struct Transfer {
    xcb_window_t window = 0;
    xcb_atom_t property = 0;
    xcb_atom_t type = 0;
    std::shared_ptr<const Content> content;
    std::size_t offset = 0;
    bool finished = false;  // the closing empty piece is written
    Clock::time_point deadline;
};

struct SetText {
    std::string text;
};
struct SetImage {
    core::ImageRef picture;  // shared with the caller: the pixels are never copied
};
struct Command {
    std::variant<SetText, SetImage> what;
    std::promise<Result<void>> done;
};

// Makes the PNG of the newest copied image on a thread of its own, so the
// owner keeps answering other programs and taking new copies meanwhile. An
// image still waiting when a newer one comes is dropped unencoded.
class Encoder {
public:
    struct Done {
        std::uint64_t generation = 0;
        Result<Bytes> png;
    };

    explicit Encoder(std::function<void()> ready) : m_ready(std::move(ready)) {
        m_thread = std::thread([this] { run(); });
    }
    ~Encoder() { stop(); }

    void start(std::uint64_t generation, core::ImageRef picture) {
        {
            std::lock_guard lock(m_mutex);
            m_next = Next{generation, std::move(picture)};
        }
        m_wanted.notify_one();
    }

    // The newest finished PNG, if one came since the last call.
    std::optional<Done> take() {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_done, std::nullopt);
    }

    // Waits for an encode in progress; no `ready` call after this returns.
    void stop() {
        {
            std::lock_guard lock(m_mutex);
            if (m_stop) return;
            m_stop = true;
        }
        m_wanted.notify_one();
        m_thread.join();
    }

private:
    struct Next {
        std::uint64_t generation = 0;
        core::ImageRef picture;
    };

    void run() {
        for (;;) {
            Next next;
            {
                std::unique_lock lock(m_mutex);
                m_wanted.wait(lock, [&] { return m_stop || m_next; });
                if (m_stop) return;
                next = std::move(*m_next);
                m_next.reset();
            }
            auto png = clipboard_png(next.picture);
            {
                std::lock_guard lock(m_mutex);
                m_done = Done{next.generation, std::move(png)};
            }
            m_ready();
            // Handing back a large picture's pages takes a while: only once
            // the PNG is out, so waiting programs are served first.
            next.picture = {};
        }
    }

    std::function<void()> m_ready;
    std::mutex m_mutex;
    std::condition_variable m_wanted;
    std::optional<Next> m_next;  // guarded by m_mutex
    std::optional<Done> m_done;  // guarded by m_mutex
    bool m_stop = false;         // guarded by m_mutex
    std::thread m_thread;
};

class Owner {
public:
    explicit Owner(std::unique_ptr<Connection> conn)
        : m_conn(std::move(conn)), m_encoder([this] { wake(); }) {
        m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        m_thread = std::thread([this] { run(); });
    }
    ~Owner() {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        wake();
        m_thread.join();
        m_encoder.stop();  // it wakes through m_wake
        if (m_wake >= 0) ::close(m_wake);
    }

    Result<void> submit(std::variant<SetText, SetImage> what) {
        Command command{std::move(what), {}};
        auto future = command.done.get_future();
        {
            std::lock_guard lock(m_mutex);
            if (m_stop || m_dead) return fail("the clipboard connection is lost");
            m_commands.push_back(std::move(command));
        }
        wake();
        return future.get();
    }

    bool broken() const { return m_dead.load(); }

private:
    void wake() {
        const std::uint64_t one = 1;
        if (m_wake >= 0) (void)!::write(m_wake, &one, sizeof one);
    }

    void run() {
        xcb_connection_t* c = m_conn->c;
        for (;;) {
            std::deque<Command> commands;
            {
                std::lock_guard lock(m_mutex);
                if (m_stop) break;
                commands.swap(m_commands);
            }
            for (Command& command : commands) command.done.set_value(execute(command.what));
            // The replaced PNG goes once the caller is free and the new one
            // is being made.
            m_retired.reset();
            take_encoded();
            while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
                handle(ev);
                std::free(ev);
            }
            expire_transfers();
            xcb_flush(c);
            if (xcb_connection_has_error(c)) break;

            int timeout = -1;
            if (!m_transfers.empty()) {
                auto next = m_transfers.front().deadline;
                for (const Transfer& t : m_transfers) next = std::min(next, t.deadline);
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now());
                timeout = static_cast<int>(std::max<long>(0, left.count()) + 1);
            }
            pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {m_wake, POLLIN, 0}};
            ::poll(fds, 2, timeout);
            if (fds[1].revents) {
                std::uint64_t count;
                (void)!::read(m_wake, &count, sizeof count);
            }
        }
        // Whoever still waits gets an answer.
        std::lock_guard lock(m_mutex);
        m_dead = true;
        for (Command& command : m_commands)
            command.done.set_value(fail("the clipboard connection is lost"));
        m_commands.clear();
    }

    Result<void> execute(std::variant<SetText, SetImage>& what) {
        const xcb_timestamp_t time = QY_TRY(server_time());
        xcb_connection_t* c = m_conn->c;
        xcb_set_selection_owner(c, m_conn->window, m_conn->atoms.clipboard, time);
        auto cookie = xcb_get_selection_owner(c, m_conn->atoms.clipboard);
        xcb_get_selection_owner_reply_t* reply = xcb_get_selection_owner_reply(c, cookie, nullptr);
        if (!reply) return fail("the X server did not answer");
        const bool ours = reply->owner == m_conn->window;
        std::free(reply);
        if (!ours) return fail("another program kept the clipboard");
        m_owned_since = time;

        ++m_generation;
        if (auto* text = std::get_if<SetText>(&what)) {
            auto content = std::make_shared<Content>();
            content->data.assign(text->text.begin(), text->text.end());
            m_content = std::move(content);
            m_encoding = 0;
            answer_waiting();
            return ok();
        }
        // The clipboard is ours from here; requests wait until the PNG is
        // made, so no program sees the old content or a half-made one.
        // Transfers already under way finish with the content they began.
        m_retired = std::exchange(m_content, nullptr);
        m_encoding = m_generation;
        m_encoder.start(m_generation, std::move(std::get<SetImage>(what).picture));
        return ok();
    }

    // Takes the PNG of the image copied last once it is made and answers
    // the requests that waited for it; PNGs of replaced images are dropped.
    void take_encoded() {
        auto done = m_encoder.take();
        if (!done || done->generation != m_encoding || m_encoding == 0) return;
        m_encoding = 0;
        if (done->png) {
            auto content = std::make_shared<Content>();
            content->is_image = true;
            content->data = std::move(*done->png);
            m_content = std::move(content);
        }
        answer_waiting();  // refused when the PNG could not be made
    }

    void answer_waiting() {
        auto waiting = std::exchange(m_waiting, {});
        for (const auto& req : waiting) answer(req);
    }

    // A timestamp from the server (ICCCM forbids CurrentTime for owning a
    // selection): the time of an empty append to a property of our window.
    Result<xcb_timestamp_t> server_time() {
        xcb_connection_t* c = m_conn->c;
        xcb_change_property(c, XCB_PROP_MODE_APPEND, m_conn->window, m_conn->atoms.stamp,
                            XCB_ATOM_STRING, 8, 0, nullptr);
        xcb_flush(c);
        xcb_timestamp_t time = 0;
        // Requests that arrive meanwhile are served at once, for the old
        // content.
        xcb_generic_event_t* ev = wait_event(c, k_step_time, [&](xcb_generic_event_t* e) {
            if ((e->response_type & 0x7F) == XCB_PROPERTY_NOTIFY) {
                auto* p = reinterpret_cast<xcb_property_notify_event_t*>(e);
                if (p->window == m_conn->window && p->atom == m_conn->atoms.stamp) {
                    time = p->time;
                    return true;
                }
            }
            handle(e);
            return false;
        });
        if (!ev) return fail("the X server did not answer");
        std::free(ev);
        return time;
    }

    void handle(xcb_generic_event_t* ev) {
        switch (ev->response_type & 0x7F) {
            case XCB_SELECTION_REQUEST: {
                const auto& req = *reinterpret_cast<xcb_selection_request_event_t*>(ev);
                if (m_encoding != 0)
                    m_waiting.push_back(req);
                else
                    answer(req);
                break;
            }
            case XCB_SELECTION_CLEAR: {
                auto* e = reinterpret_cast<xcb_selection_clear_event_t*>(ev);
                if (e->selection == m_conn->atoms.clipboard) {
                    ++m_generation;
                    m_content.reset();
                    m_encoding = 0;
                    answer_waiting();  // refused: the clipboard is another's now
                }
                break;
            }
            case XCB_PROPERTY_NOTIFY:
                continue_transfer(*reinterpret_cast<xcb_property_notify_event_t*>(ev));
                break;
            default:
                break;  // errors of requests to requestors that have gone
        }
    }

    void answer(const xcb_selection_request_event_t& req) {
        xcb_connection_t* c = m_conn->c;
        const Atoms& a = m_conn->atoms;
        const xcb_atom_t property = req.property ? req.property : req.target;
        bool served = false;
        const bool current = req.selection == a.clipboard && m_content &&
                             (req.time == XCB_CURRENT_TIME || req.time >= m_owned_since);
        if (current) {
            if (req.target == a.targets) {
                std::vector<xcb_atom_t> list = {a.targets, a.timestamp};
                if (m_content->is_image) {
                    list.push_back(a.png);
                } else {
                    list.push_back(a.utf8);
                    list.push_back(a.text_plain);
                }
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, req.requestor, property,
                                    XCB_ATOM_ATOM, 32, static_cast<std::uint32_t>(list.size()),
                                    list.data());
                served = true;
            } else if (req.target == a.timestamp) {
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, req.requestor, property,
                                    XCB_ATOM_INTEGER, 32, 1, &m_owned_since);
                served = true;
            } else if ((m_content->is_image && req.target == a.png) ||
                       (!m_content->is_image && (req.target == a.utf8 || req.target == a.text_plain))) {
                send(req.requestor, property, req.target);
                served = true;
            }
        }
        xcb_selection_notify_event_t notify{};
        notify.response_type = XCB_SELECTION_NOTIFY;
        notify.time = req.time;
        notify.requestor = req.requestor;
        notify.selection = req.selection;
        notify.target = req.target;
        notify.property = served ? property : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        xcb_send_event(c, 0, req.requestor, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&notify));
    }

    void send(xcb_window_t requestor, xcb_atom_t property, xcb_atom_t type) {
        xcb_connection_t* c = m_conn->c;
        const Bytes& data = m_content->data;
        if (data.size() <= m_conn->max_property) {
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, type, 8,
                                static_cast<std::uint32_t>(data.size()), data.data());
            return;
        }
        // Incrementally: announce the size, then one piece each time the
        // requestor deletes the property.
        const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(c, requestor, XCB_CW_EVENT_MASK, &mask);
        const auto size = static_cast<std::uint32_t>(std::min<std::size_t>(data.size(), UINT32_MAX));
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, m_conn->atoms.incr, 32,
                            1, &size);
        m_transfers.push_back(
            Transfer{requestor, property, type, m_content, 0, false, Clock::now() + k_step_time});
    }

    void continue_transfer(const xcb_property_notify_event_t& ev) {
        if (ev.state != XCB_PROPERTY_DELETE) return;
        auto it = std::find_if(m_transfers.begin(), m_transfers.end(), [&](const Transfer& t) {
            return t.window == ev.window && t.property == ev.atom;
        });
        if (it == m_transfers.end()) return;
        xcb_connection_t* c = m_conn->c;
        const Bytes& data = it->content->data;
        const std::size_t n = std::min(m_conn->max_property, data.size() - it->offset);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, it->window, it->property, it->type, 8,
                            static_cast<std::uint32_t>(n), data.data() + it->offset);
        it->offset += n;
        // The empty piece after the last one closes the transfer.
        if (n == 0) it->finished = true;
        it->deadline = Clock::now() + k_step_time;
        if (it->finished) end_transfer(it);
    }

    void end_transfer(std::vector<Transfer>::iterator it) {
        const xcb_window_t window = it->window;
        m_transfers.erase(it);
        const bool busy = std::any_of(m_transfers.begin(), m_transfers.end(),
                                      [&](const Transfer& t) { return t.window == window; });
        if (busy) return;
        const std::uint32_t none = XCB_EVENT_MASK_NO_EVENT;
        xcb_change_window_attributes(m_conn->c, window, XCB_CW_EVENT_MASK, &none);
    }

    void expire_transfers() {
        const auto now = Clock::now();
        for (auto it = m_transfers.begin(); it != m_transfers.end();) {
            if (it->deadline > now) {
                ++it;
                continue;
            }
            const xcb_window_t window = it->window;
            it = m_transfers.erase(it);
            if (std::none_of(m_transfers.begin(), m_transfers.end(),
                             [&](const Transfer& t) { return t.window == window; })) {
                const std::uint32_t none = XCB_EVENT_MASK_NO_EVENT;
                xcb_change_window_attributes(m_conn->c, window, XCB_CW_EVENT_MASK, &none);
            }
        }
    }

    std::unique_ptr<Connection> m_conn;
    int m_wake = -1;
    std::thread m_thread;
    std::mutex m_mutex;
    std::deque<Command> m_commands;  // guarded by m_mutex
    bool m_stop = false;             // guarded by m_mutex
    std::atomic<bool> m_dead{false};
    // Owned by the thread:
    std::shared_ptr<const Content> m_content;
    std::shared_ptr<const Content> m_retired;  // replaced content, freed after the hand-over
    std::uint64_t m_generation = 0;  // one per change of the content
    std::uint64_t m_encoding = 0;    // the generation whose PNG is awaited, or 0
    std::vector<xcb_selection_request_event_t> m_waiting;  // requests waiting for it
    xcb_timestamp_t m_owned_since = 0;
    std::vector<Transfer> m_transfers;
    Encoder m_encoder;
};

// [SECTION] Reading

// Reads the clipboard converted to `target`: nothing when the owner refuses
// or there is no owner. `check` sees the bytes as they arrive and may stop
// the transfer with an error.
template <typename Check>
Result<std::optional<Bytes>> read_selection(Connection& conn, xcb_atom_t target,
                                            std::size_t max_bytes, Check&& check) {
    xcb_connection_t* c = conn.c;
    const Atoms& a = conn.atoms;
    // Events of an earlier, abandoned transfer must not be taken for ours.
    while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) std::free(ev);
    xcb_delete_property(c, conn.window, a.property);
    xcb_convert_selection(c, conn.window, a.clipboard, target, a.property, XCB_CURRENT_TIME);
    xcb_flush(c);
    xcb_generic_event_t* ev = wait_event(c, k_step_time, [&](xcb_generic_event_t* e) {
        return (e->response_type & 0x7F) == XCB_SELECTION_NOTIFY &&
               reinterpret_cast<xcb_selection_notify_event_t*>(e)->requestor == conn.window;
    });
    if (!ev) {
        if (conn.broken()) return fail("the clipboard connection is lost");
        return fail("the clipboard owner did not answer");
    }
    const auto* notify = reinterpret_cast<xcb_selection_notify_event_t*>(ev);
    const bool refused = notify->property == XCB_ATOM_NONE;
    std::free(ev);
    if (refused) return std::optional<Bytes>();

    auto take = [&](Bytes& into) -> Result<xcb_atom_t> {
        auto cookie = xcb_get_property(c, 1, conn.window, a.property, XCB_GET_PROPERTY_TYPE_ANY, 0,
                                       UINT32_MAX / 4);
        xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, nullptr);
        if (!reply) return fail("the clipboard content could not be read");
        const int length = xcb_get_property_value_length(reply);
        const auto* value = static_cast<const std::uint8_t*>(xcb_get_property_value(reply));
        const xcb_atom_t type = reply->type;
        if (type != a.incr) {
            if (into.size() + static_cast<std::size_t>(length) > max_bytes) {
                std::free(reply);
                return fail("the clipboard content is too large");
            }
            into.insert(into.end(), value, value + length);
        }
        std::free(reply);
        return type;
    };

    Bytes data;
    const xcb_atom_t type = QY_TRY(take(data));
    if (type != a.incr) {
        QY_TRY(check(std::span<const std::uint8_t>(data)));
        return std::optional<Bytes>(std::move(data));
    }
    // Incremental: every new value of the property is the next piece; an
    // empty one ends it.
    for (;;) {
        xcb_generic_event_t* piece = wait_event(c, k_step_time, [&](xcb_generic_event_t* e) {
            if ((e->response_type & 0x7F) != XCB_PROPERTY_NOTIFY) return false;
            auto* p = reinterpret_cast<xcb_property_notify_event_t*>(e);
            return p->window == conn.window && p->atom == a.property &&
                   p->state == XCB_PROPERTY_NEW_VALUE;
        });
        if (!piece) return fail("the clipboard owner stopped sending");
        std::free(piece);
        const std::size_t before = data.size();
        QY_TRY(take(data));
        if (data.size() == before) break;
        QY_TRY(check(std::span<const std::uint8_t>(data)));
    }
    return std::optional<Bytes>(std::move(data));
}

// [SECTION] Service

class X11Clipboard final : public ClipboardService {
public:
    X11Clipboard(std::unique_ptr<Connection> reader, std::unique_ptr<Connection> owner)
        : m_reader(std::move(reader)), m_owner(std::move(owner)) {}

    Result<std::optional<core::RgbaImage>> image() override {
        auto png = QY_TRY(read_selection(*m_reader, m_reader->atoms.png, k_max_image_transfer,
                                         [](std::span<const std::uint8_t> head) {
                                             return check_png_header(head);
                                         }));
        if (!png) return std::optional<core::RgbaImage>();
        return std::optional<core::RgbaImage>(QY_TRY(decode_clipboard_png(*png)));
    }

    Result<std::optional<std::string>> text() override {
        const Atoms& a = m_reader->atoms;
        std::vector<xcb_atom_t> wanted = {a.utf8, a.text_plain, XCB_ATOM_STRING};
        // Owners that list their formats are asked only for text they have:
        // some answer any request with whatever they hold, a PNG included.
        auto listed = QY_TRY(read_selection(*m_reader, a.targets, 1 << 16,
                                            [](std::span<const std::uint8_t>) { return ok(); }));
        if (listed && listed->size() >= 4) {
            std::vector<xcb_atom_t> offered(listed->size() / 4);
            std::memcpy(offered.data(), listed->data(), offered.size() * 4);
            std::erase_if(wanted, [&](xcb_atom_t t) {
                return std::find(offered.begin(), offered.end(), t) == offered.end();
            });
        }
        for (xcb_atom_t target : wanted) {
            auto got = QY_TRY(read_selection(*m_reader, target, k_max_text_transfer,
                                             [](std::span<const std::uint8_t>) { return ok(); }));
            if (!got) continue;
            const std::string_view bytes(reinterpret_cast<const char*>(got->data()), got->size());
            if (target != XCB_ATOM_STRING) return std::optional<std::string>(lossy_utf8(bytes));
            std::string text;  // STRING is Latin-1
            for (const char ch : bytes) append_utf8(text, static_cast<unsigned char>(ch));
            return std::optional<std::string>(std::move(text));
        }
        return std::optional<std::string>();
    }

    Result<void> set_text(std::string text) override {
        return m_owner.submit(SetText{std::move(text)});
    }

    Result<void> set_image(core::ImageRef picture) override {
        if (picture.image().empty()) return fail("image has no pixels");
        return m_owner.submit(SetImage{std::move(picture)});
    }

    bool broken() const override { return m_reader->broken() || m_owner.broken(); }

private:
    std::unique_ptr<Connection> m_reader;
    Owner m_owner;
};

}  // namespace

Result<std::unique_ptr<ClipboardService>> open_x11_clipboard() {
    auto reader = QY_TRY(connect());
    auto owner = QY_TRY(connect());
    return std::unique_ptr<ClipboardService>(
        std::make_unique<X11Clipboard>(std::move(reader), std::move(owner)));
}

}  // namespace qy::app::shell

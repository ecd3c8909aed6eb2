/*
 * Lets the user pick files or folders through a program outside this one: zenity as a child
 * process, or the desktop portal over the session bus. A request starts a detached thread that
 * blocks until the dialog is done, stores the result under a mutex in a shared state block and
 * calls `wake`; the caller then collects it with poll(), which hands each answer out once. An
 * empty list means the dialog ended with nothing chosen, while no value means there is nothing to
 * collect yet. When a portal request fails, the request is kept for poll() to pass to the
 * fallback, and later requests go there directly. desktop_file_dialogs() picks the combination to
 * use.
 */
#include "app/dialogs/file_dialogs.hpp"

#include "app/dialogs/builtin_file_dialog.hpp"
#include "capture/platform/portal.hpp"
#include "core/basics/log.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>
#include <type_traits>

// POSIX leaves this declaration to the program. It is passed to posix_spawn so that the child
// inherits our environment, which a GUI program needs to find its display.
extern char** environ;

namespace qy::app::dialogs {
namespace {

// Paths cannot hold this byte in practice, unlike "|" or a space.
constexpr char k_separator = '\x1f';

// Walks PATH from left to right and returns the first match that may be executed, so earlier
// directories win as they do in a shell. Empty entries, which a shell would read as the current
// directory, are skipped.
std::optional<std::string> find_on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (!path) return std::nullopt;
    std::string_view rest(path);
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const std::string dir(rest.substr(0, colon));
        // On the last entry `colon` is npos, and npos + 1 would wrap to 0 and yield the same text
        // again, so the rest is emptied explicitly to end the loop.
        rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
        if (dir.empty()) continue;
        const auto candidate = std::filesystem::path(dir) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return std::nullopt;
}

// Runs the program with an argument vector (no shell) and returns what it
// wrote to standard output; none when it could not run or was cancelled.
std::optional<std::string> run_for_output(const std::string& program,
                                          const std::vector<std::string>& args) {
    int pipe_fds[2];
    // Close-on-exec keeps both pipe ends out of any program started meanwhile by another thread.
    // The copy that adddup2 makes on standard output does not carry the flag, so the child can
    // still write there.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    std::vector<std::string> argv_store{program};
    argv_store.insert(argv_store.end(), args.begin(), args.end());
    // These pointers refer to the strings inside argv_store, which must therefore not grow or go
    // away before the spawn. The list ends with a null pointer, as exec requires.
    std::vector<char*> argv;
    for (auto& a : argv_store) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // The error comes back as the return value, not through errno. `program` has to be a full
    // path, since posix_spawn does not search PATH.
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    // Our own write end must be closed before reading: while it stays open the pipe never reports
    // end of file, and the loop below would wait forever after the child has exited.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (rc != 0) {
        ::close(pipe_fds[0]);
        log::error("quillotype::app", "open dialog: cannot start {}", program);
        return std::nullopt;
    }
    std::string out;
    char buffer[4096];
    // Reads until end of file, which comes once the child has closed its output, so this blocks
    // for as long as the dialog is open. An interrupted read is repeated; another error ends the
    // loop like end of file.
    for (;;) {
        const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    ::close(pipe_fds[0]);
    // Waiting also reaps the child, which would otherwise remain as a zombie. The output is
    // drained first, because a child blocked on a full pipe would never exit.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Zenity exits with a non-zero status when the user cancels, so a cancelled dialog, a failed
    // one and one killed by a signal look the same to the caller.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return out;
}

}  // namespace

std::shared_ptr<ZenityDialogs> ZenityDialogs::create(std::function<void()> wake) {
    auto program = find_on_path("zenity");
    if (!program) return nullptr;
    auto d = std::make_shared<ZenityDialogs>();
    d->m_program = std::move(*program);
    // No lock is needed here: no thread shares the state until the first request.
    d->m_shared->wake = std::move(wake);
    return d;
}

// The thread of an open dialog is not joined and zenity is left running. The thread owns a share
// of m_shared, so it can still store its answer; taking the mutex waits out a `wake` in progress,
// and none follows after this.
ZenityDialogs::~ZenityDialogs() {
    std::lock_guard lock(m_shared->mutex);
    m_shared->wake = nullptr;
}

namespace {

// Builds one zenity filter option. The name "Images" with the extensions png and jpg gives
// "--file-filter=Images | *.png *.PNG *.jpg *.JPG". Only ASCII letters are raised, and a
// mixed-case ending such as ".Png" is not matched.
std::string filter_argument(const std::string& name, const std::vector<std::string>& extensions) {
    std::string filter = name + " |";
    for (const auto& e : extensions) {
        // Both cases: zenity's patterns are case-sensitive.
        std::string upper = e;
        for (char& c : upper)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        filter += " *." + e + " *." + upper;
    }
    return "--file-filter=" + filter;
}

}  // namespace

std::vector<std::string> ZenityDialogs::arguments(const OpenRequest& r) {
    std::vector<std::string> args{"--file-selection", "--title=" + r.title};
    if (r.multiple) {
        args.emplace_back("--multiple");
        args.emplace_back(std::string("--separator=") + k_separator);
    }
    if (!r.extensions.empty()) args.push_back(filter_argument(r.filter_name, r.extensions));
    return args;
}

// Splits on the separator that arguments() asked for, after dropping the newline zenity prints at
// the end. "/a/x.png", the separator byte, "/b/y.png" and a newline give two paths; an answer
// without a separator gives one, and an empty answer gives an empty list.
std::vector<std::string> ZenityDialogs::parse_answer(std::string_view answer) {
    while (!answer.empty() && answer.back() == '\n') answer.remove_suffix(1);
    std::vector<std::string> paths;
    while (!answer.empty()) {
        const auto cut = answer.find(k_separator);
        const auto part = answer.substr(0, cut);
        if (!part.empty()) paths.emplace_back(part);
        if (cut == std::string_view::npos) break;
        answer.remove_prefix(cut + 1);
    }
    return paths;
}

// Zenity takes folder and name as one starting path: the folder "/home/u/Pictures" and the name
// "shot.png" become "--filename=/home/u/Pictures/shot.png". Without a folder the bare name is
// passed.
std::vector<std::string> ZenityDialogs::arguments(const SaveRequest& r) {
    std::vector<std::string> args{"--file-selection", "--save"};
    if (!r.title.empty()) args.push_back("--title=" + r.title);
    std::filesystem::path start = r.file_name;
    if (r.folder) start = std::filesystem::path(*r.folder) / r.file_name;
    args.push_back("--filename=" + start.string());
    for (const auto& f : r.filters) args.push_back(filter_argument(f.name, f.extensions));
    return args;
}

std::vector<std::string> ZenityDialogs::arguments(const FolderRequest& r) {
    std::vector<std::string> args{"--file-selection", "--directory"};
    if (!r.title.empty()) args.push_back("--title=" + r.title);
    // The trailing slash opens the folder itself rather than selecting it
    // in its parent.
    if (r.folder) args.push_back("--filename=" + (std::filesystem::path(*r.folder) / "").string());
    return args;
}

void ZenityDialogs::choose_folder(const FolderRequest& request) { run(arguments(request)); }
void ZenityDialogs::open(const OpenRequest& request) { run(arguments(request)); }
void ZenityDialogs::save(const SaveRequest& request) { run(arguments(request)); }

bool ZenityDialogs::busy() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->running;
}

void ZenityDialogs::run(std::vector<std::string> args) {
    {
        // Testing and setting the flag under one lock makes sure that two requests cannot both
        // start a dialog. The second is dropped without an answer, so callers should ask busy()
        // first.
        std::lock_guard lock(m_shared->mutex);
        if (m_shared->running) return;  // one dialog at a time
        m_shared->running = true;
    }
    // The thread captures copies and the shared state, never `this`, because the dialogs object
    // may be destroyed while zenity is still open.
    std::thread([shared = m_shared, program = m_program, args = std::move(args)] {
        auto out = run_for_output(program, args);
        std::lock_guard lock(shared->mutex);
        // A cancelled or failed run becomes an empty list rather than no value, so that poll()
        // still reports that the dialog is over.
        shared->answer = out ? parse_answer(*out) : std::vector<std::string>{};
        shared->running = false;
        // `wake` runs with the mutex held, which is what lets the destructor rely on it. It must
        // therefore not call poll() or busy() on this object, as the mutex is not recursive.
        if (shared->wake) shared->wake();
    }).detach();
}

std::optional<std::vector<std::string>> ZenityDialogs::poll() {
    std::lock_guard lock(m_shared->mutex);
    return std::exchange(m_shared->answer, std::nullopt);
}

// [SECTION] Portal

namespace {

namespace portal = ::qy::capture::platform;

// Long enough for a person to pick a file.
constexpr std::chrono::hours k_chooser_timeout{12};

// Yields exactly one portal filter per input filter, in the same order, so an index into the
// request's filters is valid for the result too. The extension "png" gives the globs "*.png" and
// "*.PNG"; "001" has no letters to raise and gives just one.
std::vector<portal::PortalFilter> portal_filters(const std::vector<FileDialogs::Filter>& filters) {
    std::vector<portal::PortalFilter> out;
    for (const auto& f : filters) {
        portal::PortalFilter p{f.name, {}};
        // Globs match case-sensitively.
        for (const auto& e : f.extensions) {
            std::string upper = e;
            for (char& c : upper)
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            p.globs.push_back("*." + e);
            if (upper != e) p.globs.push_back("*." + upper);
        }
        out.push_back(std::move(p));
    }
    return out;
}

portal::PortalCall portal_call(const FileDialogs::OpenRequest& r) {
    portal::PortalCall call{"org.freedesktop.portal.FileChooser", "OpenFile", {"", r.title}, {}};
    call.options.emplace_back("multiple", r.multiple);
    if (!r.extensions.empty())
        call.options.emplace_back("filters", portal_filters({{r.filter_name, r.extensions}}));
    return call;
}

portal::PortalCall portal_call(const FileDialogs::SaveRequest& r) {
    portal::PortalCall call{"org.freedesktop.portal.FileChooser", "SaveFile", {"", r.title}, {}};
    call.options.emplace_back("current_name", r.file_name);
    if (r.folder) {
        // A path as bytes with its terminating NUL.
        std::vector<std::uint8_t> bytes(r.folder->begin(), r.folder->end());
        bytes.push_back(0);
        call.options.emplace_back("current_folder", std::move(bytes));
    }
    if (!r.filters.empty()) {
        // The index is in range because the list is not empty here; a name that fits no filter
        // starts on the first one.
        auto filters = portal_filters(r.filters);
        // The chooser starts on the proposed name's format.
        const auto shown = filter_of_name(r.file_name, r.filters).value_or(0);
        // This copies the chosen filter and has to come before the next line, which moves the
        // whole list away.
        call.options.emplace_back("current_filter", filters[shown]);
        call.options.emplace_back("filters", std::move(filters));
    }
    return call;
}

// The portal has no separate method for folders: choosing one is OpenFile with the "directory"
// option set.
portal::PortalCall portal_call(const FileDialogs::FolderRequest& r) {
    portal::PortalCall call{"org.freedesktop.portal.FileChooser", "OpenFile", {"", r.title}, {}};
    call.options.emplace_back("directory", true);
    call.options.emplace_back("multiple", false);
    if (r.folder) {
        std::vector<std::uint8_t> bytes(r.folder->begin(), r.folder->end());
        bytes.push_back(0);
        call.options.emplace_back("current_folder", std::move(bytes));
    }
    return call;
}

}  // namespace

std::string saved_path(const std::string& path, const FileDialogs::SaveRequest& request,
                       std::string_view chosen_filter) {
    // The chooser starts on the proposed name's filter: still on it, the user
    // picked none, and a typed extension of another format stands.
    const std::size_t proposed = filter_of_name(request.file_name, request.filters).value_or(0);
    // The first filter with the chosen name decides. If the proposed filter is 0 and the chooser
    // reports the name of filter 1, saved_name gets index 1 and true for "picked by the user"; if
    // it reports filter 0, it gets false.
    for (std::size_t i = 0; i < request.filters.size(); ++i)
        if (request.filters[i].name == chosen_filter)
            return saved_name(path, request.filters, i, i != proposed);
    return path;
}

PortalDialogs::PortalDialogs(std::function<void()> wake, std::shared_ptr<FileDialogs> fallback)
    : m_fallback(std::move(fallback)) {
    m_shared->wake = std::move(wake);
}

PortalDialogs::~PortalDialogs() {
    // Set before locking, so that the thread waiting in portal_request can see it at once. The
    // flag lives in the shared block the thread co-owns, so its address stays valid after this
    // object is gone.
    m_shared->cancel = true;
    std::lock_guard lock(m_shared->mutex);
    m_shared->wake = nullptr;
}

void PortalDialogs::open(const OpenRequest& request) { run(request); }
void PortalDialogs::save(const SaveRequest& request) { run(request); }
void PortalDialogs::choose_folder(const FolderRequest& request) { run(request); }

bool PortalDialogs::busy() const {
    {
        std::lock_guard lock(m_shared->mutex);
        // A request waiting for the fallback still counts as busy, although its thread has ended:
        // poll() has yet to pass it on.
        if (m_shared->running || m_shared->retry) return true;
    }
    return m_fallback && m_fallback->busy();
}

// The portal's chooser is a window of its own, so there is something to draw here only when the
// fallback draws its dialog inside our frame.
bool PortalDialogs::draw(frame::Context& context) {
    return m_fallback && m_fallback->draw(context);
}

void PortalDialogs::run(Request request) {
    {
        std::lock_guard lock(m_shared->mutex);
        if (m_shared->running) return;
        // Once set, `broken` is never cleared, so the portal is not tried again during this
        // object's life. Without a fallback the request is dropped.
        if (m_shared->broken) {
            if (!m_fallback) return;
            std::visit([&](auto& r) {
                using R = std::decay_t<decltype(r)>;
                if constexpr (std::is_same_v<R, OpenRequest>)
                    m_fallback->open(r);
                else if constexpr (std::is_same_v<R, SaveRequest>)
                    m_fallback->save(r);
                else
                    m_fallback->choose_folder(r);
            }, request);
            return;
        }
        m_shared->running = true;
    }
    // The lambda is mutable because a failed request is moved out of it into `retry`. The fallback
    // is not touched from this thread.
    std::thread([shared = m_shared, request = std::move(request)]() mutable {
        auto response = std::visit(
            [&](auto& r) { return portal::portal_request(portal_call(r), k_chooser_timeout,
                                                         &shared->cancel); },
            request);
        std::lock_guard lock(shared->mutex);
        shared->running = false;
        if (!response) {
            // No file chooser behind the portal: the other dialogs take over.
            log::warn("quillotype::app", "file chooser portal: {}", response.error().to_string());
            shared->broken = true;
            shared->retry = std::move(request);
        } else {
            std::vector<std::string> paths;
            // Any other code leaves the list empty, which callers see as a cancelled dialog. A URI
            // that cannot be turned into a path is logged and left out, and the remaining ones
            // still count.
            if (response->code == 0)
                for (const auto& uri : response->uris) {
                    if (auto p = portal::file_uri_path(uri))
                        paths.push_back(p->string());
                    else
                        log::warn("quillotype::app", "file chooser: {}", p.error().to_string());
                }
            // A save takes the extension of the format chosen in the chooser.
            if (const auto* save = std::get_if<SaveRequest>(&request))
                for (auto& path : paths) path = saved_path(path, *save, response->current_filter);
            shared->answer = std::move(paths);
        }
        if (shared->wake) shared->wake();
    }).detach();
}

// Has to be called regularly from the GUI thread even when no answer is expected, since this is
// where a failed portal request moves on to the fallback.
std::optional<std::vector<std::string>> PortalDialogs::poll() {
    std::optional<Request> retry;
    {
        std::lock_guard lock(m_shared->mutex);
        if (m_shared->answer) return std::exchange(m_shared->answer, std::nullopt);
        retry = std::exchange(m_shared->retry, std::nullopt);
    }
    // Done after the lock is released, because run() takes the same mutex. Without a fallback an
    // empty answer ends the request, so the caller does not wait forever.
    if (retry) {
        if (!m_fallback) return std::vector<std::string>{};
        run(std::move(*retry));  // broken now: handed to the fallback
        return std::nullopt;
    }
    return m_fallback ? m_fallback->poll() : std::nullopt;
}

std::shared_ptr<FileDialogs> desktop_file_dialogs(std::function<void()> wake) {
    // `wake` is copied here and for the built-in dialog, and moved only at its last use below. One
    // of the two is always created, so the portal never lacks a fallback here.
    std::shared_ptr<FileDialogs> fallback = ZenityDialogs::create(wake);
    if (!fallback) fallback = std::make_shared<BuiltinFileDialog>(std::nullopt, wake);
    // Only a bus that is already there: asking libdbus to find one could
    // start a new bus daemon.
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address && portal::portal_available())
        return std::make_shared<PortalDialogs>(std::move(wake), std::move(fallback));
    return fallback;
}

}  // namespace qy::app::dialogs

// [SECTION] Folder and presence
// [SECTION] Stale parts
// [SECTION] Client
// [SECTION] One attempt
// [SECTION] Size probe
// [SECTION] Lists and the whole download

#include "ocr/models.hpp"
#include "ocr/models_p.hpp"

#include "core/basics/file.hpp"
#include "core/basics/log.hpp"
#include "core/basics/home_dir.hpp"
#include "core/basics/temp_files.hpp"
#include "ocr/dnn_model.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>

#ifndef QY_OCR_MODELS_ENDPOINT
// The build can define this macro itself; a non-empty QUILLOTYPE_OCR_MODELS_URL still wins over it
// at run time.
#define QY_OCR_MODELS_ENDPOINT ""
#endif

namespace qy::ocr::models {

namespace fs = std::filesystem;

// The built-in web roots (generated from the build machine's CA bundle).
extern const char* const k_webpki_roots;
extern const std::size_t k_webpki_roots_size;

// [SECTION] Folder and presence

namespace {

using core::home_dir;

// Changes only A to Z and leaves other bytes alone, so the result does not depend on the locale.
// Digests, header names and error texts are compared through it.
std::string lower_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

}  // namespace

// Strips all trailing slashes, since model_table puts its own "/" between origin and name. A value
// made of slashes alone ends up empty, the same as no server.
std::string endpoint() {
    std::string url = QY_OCR_MODELS_ENDPOINT;
    if (const char* env = std::getenv("QUILLOTYPE_OCR_MODELS_URL"); env && env[0]) url = env;
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

// The sizes are only a fallback for progress when the probe gives none; the digest decides whether
// a file is accepted. An empty origin gives URLs such as "/text-detection.onnx", and
// download_models recognises a missing server by that leading slash.
std::vector<DownloadEntry> model_table(std::string_view origin) {
    const std::string base(origin);
    return {
        {base + "/" + std::string(k_detection_model), std::string(k_detection_model), 4'744'940,
         "7c5afd950cfcd41a59aef6017740f85bc7476ac96018335fed450f426f0adba0"},
        {base + "/" + std::string(k_recognition_model), std::string(k_recognition_model), 10'886'250,
         "d76a3601f2b32aefa178a9aa51a39de9537a2f0736de958506bc9f73344d7a24"},
    };
}

// The first match wins: the program's own variable exactly as given, then an absolute
// XDG_CACHE_HOME (a relative one is ignored), then the home folder, then the temporary folder.
// Nothing is created here; download_models does that.
fs::path model_dir() {
    if (const char* env = std::getenv("QUILLOTYPE_OCR_MODELS"); env && env[0]) return fs::path(env);
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && xdg[0] == '/')
        return fs::path(xdg) / "quillotype" / "ocr-models";
    const fs::path home = home_dir();
    if (!home.empty()) return home / ".cache" / "quillotype" / "ocr-models";
    // The private temporary folder: no other user can plant models there.
    return core::temp_dir() / "ocr-models";
}

// Tries the name as given, then the same stem with the native extension: "text-detection.onnx",
// then "text-detection.qonx". A candidate below k_min_model_size counts as absent, so a stub left
// in the folder is downloaded again and replaced.
std::optional<fs::path> find_model(const fs::path& dir, std::string_view name) {
    fs::path first = dir / fs::path(std::string(name));
    fs::path second = first;
    second.replace_extension(std::string(k_native_extension));
    for (const fs::path& candidate : {first, second}) {
        // stat follows symbolic links, so a link to a regular file of sufficient size counts as a
        // model.
        struct stat st {};
        if (::stat(candidate.c_str(), &st) != 0) continue;
        if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) >= k_min_model_size) return candidate;
    }
    return std::nullopt;
}

bool models_present() {
    const fs::path dir = model_dir();
    return find_model(dir, k_detection_model) && find_model(dir, k_recognition_model);
}

// [SECTION] Stale parts

fs::path part_path(const fs::path& target, std::uint64_t counter) {
    // The extension moves behind the part marker: for process 812 and counter 0,
    // "text-detection.onnx" becomes "text-detection.part-812-0.onnx". is_model_part_name must keep
    // matching this form, or leftovers are no longer removed.
    std::string ext = target.extension().string();
    ext = ext.empty() ? "onnx" : ext.substr(1);
    fs::path out = target;
    out.replace_extension(fmt::format("part-{}-{}.{}", ::getpid(), counter, ext));
    return out;
}

namespace {

bool all_digits(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// "{stem}.part-{digits}-{digits}.onnx" for one of the two models.
bool is_model_part_name(std::string_view name) {
    for (std::string_view model : {k_detection_model, k_recognition_model}) {
        const std::string_view stem = model.substr(0, model.rfind('.'));
        const std::string prefix = std::string(stem) + ".part-";
        if (!name.starts_with(prefix) || !name.ends_with(".onnx")) continue;
        // The 5 is the length of ".onnx". The subtraction cannot wrap: the prefix ends in "-",
        // which ".onnx" does not contain, so the two cannot overlap.
        // "text-detection.part-812-3.onnx" leaves "812-3", split at its dash into two runs of
        // digits.
        std::string_view middle = name.substr(prefix.size(), name.size() - prefix.size() - 5);
        const std::size_t dash = middle.find('-');
        if (dash == std::string_view::npos) continue;
        if (all_digits(middle.substr(0, dash)) && all_digits(middle.substr(dash + 1))) return true;
    }
    return false;
}

}  // namespace

// Best effort: a folder that cannot be read ends the sweep quietly. The hour of grace keeps it
// from deleting a part that another process is still writing.
void remove_stale_parts(const fs::path& dir) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return;
    const auto now = std::chrono::system_clock::now();
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        const std::string name = it->path().filename().string();
        if (!is_model_part_name(name)) continue;
        struct stat st {};
        // lstat takes the age of the entry itself, so a symbolic link is judged by its own time
        // and not by its target's.
        if (::lstat(it->path().c_str(), &st) != 0) continue;
        const auto mtime = std::chrono::system_clock::time_point(
            std::chrono::seconds(st.st_mtim.tv_sec) +
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
        // A time in the future, as after a clock change, gives no usable age, so the part is kept.
        if (mtime > now) continue;
        // Whole seconds, so a part written exactly an hour ago stays.
        if (std::chrono::duration_cast<std::chrono::seconds>(now - mtime) > std::chrono::seconds(3600)) {
            // A separate error code keeps a failed removal from being taken for a failure of the
            // directory walk; the next entry is still looked at.
            std::error_code rm;
            fs::remove(it->path(), rm);
        }
    }
}

// [SECTION] Client

std::string_view roots_name(TlsRoots roots) { return roots == TlsRoots::Platform ? "Platform" : "WebPki"; }

namespace {

// A file that cannot be opened gives the same empty string as an empty one, which roots_pem treats
// as no certificates.
std::string read_small_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Has to run before the first easy handle is made. call_once also holds back other threads until
// the initialisation has finished.
void init_curl_once() {
    static std::once_flag once;
    // Never cleaned up: a download thread may outlive static destruction.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

// The environment is read at this call, and the file's text is kept in the options, so later
// changes to either do not affect an agent already made.
Agent make_agent(TlsRoots roots) {
    Agent a;
    a.options.roots = roots;
    if (const char* ca = std::getenv("QUILLOTYPE_OCR_MODELS_CA"); ca && ca[0])
        a.options.extra_ca_pem = read_small_file(ca);
    return a;
}

// [SECTION] One attempt

namespace {

using Clock = std::chrono::steady_clock;

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

// Hashes the body piece by piece as it arrives, so the finished part need not be read again.
// Copying is disabled because two objects would free the same context.
class Sha256 {
public:
    Sha256() : m_ctx(EVP_MD_CTX_new()) { EVP_DigestInit_ex(m_ctx, EVP_sha256(), nullptr); }
    ~Sha256() { EVP_MD_CTX_free(m_ctx); }
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(const void* data, std::size_t n) { EVP_DigestUpdate(m_ctx, data, n); }
    // Finalises the context, so call it once and after the last update. Each byte gives two
    // digits, 0x0a as "0a", which makes 64 characters for SHA-256.
    std::string hex() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        EVP_DigestFinal_ex(m_ctx, digest, &n);
        std::string out;
        for (unsigned int i = 0; i < n; ++i) out += fmt::format("{:02x}", digest[i]);
        return out;
    }

private:
    EVP_MD_CTX* m_ctx;
};

// Shared by all downloads of the process, so two attempts here never get the same part name; the
// process id in the name separates processes.
std::atomic<std::uint64_t> g_part_counter{0};

// 1'048'576 bytes: how much must gather before on_body starts the disk on it again.
constexpr std::uint64_t k_write_behind = 1u << 20;

// The state of one attempt, shared with libcurl's callbacks (libcurl pushes
// the body; the steps of an attempt run inside its callbacks).
struct Attempt {
    const DownloadEntry* entry = nullptr;
    fs::path target;
    fs::path part;
    const std::atomic<bool>* cancel = nullptr;
    const Progress* progress = nullptr;
    // Bytes of the files finished earlier in this run; report() adds this file's `written` to it.
    std::uint64_t done = 0;
    // `total` and `expected` point at the caller's variables, so a length learned from the
    // response outlives the attempt and a retry starts from the corrected figures.
    std::uint64_t* total = nullptr;
    std::uint64_t* expected = nullptr;
    AgentOptions options;

    CURL* curl = nullptr;
    // Set only by the blank line of a 2xx response. on_tick switches from the response time-out to
    // the idle time-out on it.
    bool headers_done = false;
    long status = 0;
    // Stays empty when the server names no length; the truncation checks are then skipped, and
    // minimum size, digest and model check still apply.
    std::optional<std::uint64_t> declared;
    int fd = -1;
    std::uint64_t written = 0;
    std::uint64_t behind = 0;  // the disk was started on the bytes before this
    Sha256 sha;
    // The reason a callback stopped the transfer. libcurl only reports a general abort or write
    // error for that, so download_one looks here first.
    std::optional<Error> failure;
    // When the request went out (after the connection and TLS, which the
    // connect time-out covers); the response time-out counts from there.
    std::optional<Clock::time_point> sent;
    Clock::time_point last_data = Clock::now();

    void report() const {
        // The total is raised to the bytes received when the body outgrows its estimate, so a
        // listener never sees more done than total.
        if (*progress) (*progress)(done + written, std::max(*total, done + written));
    }
};

// libcurl hands over one header line per call, and a return value other than the line's length
// aborts the transfer. The work happens at the blank line, when the status and length are known:
// the total is corrected and the part file opened before any body arrives.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& a = *static_cast<Attempt*>(user);
    const std::size_t n = size * count;
    const std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
        // A new status line starts another response, for instance after an interim 100, so what
        // was noted from the one before is dropped.
        a.headers_done = false;
        a.declared.reset();
        return n;
    }
    if (line != "\r\n" && line != "\n") return n;
    curl_easy_getinfo(a.curl, CURLINFO_RESPONSE_CODE, &a.status);
    // No part file is opened for such a status, so an error page is never written to the model
    // folder.
    if (a.status < 200 || a.status >= 300) return n;  // failonerror reports it
    a.headers_done = true;
    a.last_data = Clock::now();
    curl_off_t length = -1;
    curl_easy_getinfo(a.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length >= 0) {
        // The file's estimated share is swapped for the declared length. With estimates of
        // 4'744'940 and 10'886'250 the total is 15'631'190; if the first file declares 5'000'000,
        // it becomes 15'886'250. Storing the length in `expected` makes a retry replace this share
        // instead of adding a second one.
        const auto declared = static_cast<std::uint64_t>(length);
        if (declared > k_max_model_size) {
            a.failure = error("refusing to download a {}-byte model", declared);
            return 0;
        }
        *a.total = (*a.total >= *a.expected ? *a.total - *a.expected : 0) + declared;
        *a.expected = declared;
        a.declared = declared;
    }
    // Set only now, so an empty `part` tells the cleanup in download_one that there is no file to
    // delete.
    a.part = part_path(a.target, g_part_counter.fetch_add(1));
    // O_TRUNC empties a leftover of the same name, which a reused process id can produce.
    a.fd = ::open(a.part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (a.fd < 0) {
        a.failure = error("{}", std::strerror(errno)).context(fmt::format("cannot create {}", a.part.string()));
        return 0;
    }
    // Shows the corrected total before the first body byte.
    a.report();
    return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& a = *static_cast<Attempt*>(user);
    const std::size_t n = size * count;
    // Without an open part file there is nowhere to put a body, as with a redirect's; the transfer
    // ends here.
    if (a.fd < 0) return CURL_WRITEFUNC_ERROR;
    if (a.cancel && a.cancel->load()) {
        a.failure = error("download cancelled");
        return CURL_WRITEFUNC_ERROR;
    }
    // libcurl checks its own size limit only against a declared length.
    if (a.written + n > k_max_model_size) {
        a.failure = error("response body exceeds the limit of {} bytes", k_max_model_size);
        return CURL_WRITEFUNC_ERROR;
    }
    std::size_t off = 0;
    // write may take fewer bytes than asked, so the loop goes on from `off`; an interrupted call
    // is simply repeated.
    while (off < n) {
        const ssize_t w = ::write(a.fd, data + off, n - off);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            a.failure = error("{}", w < 0 ? std::strerror(errno) : "the disk accepted no bytes")
                            .context(fmt::format("writing {}", a.part.string()));
            return CURL_WRITEFUNC_ERROR;
        }
        off += static_cast<std::size_t>(w);
    }
    // Hashed and counted only after the whole piece is written, so digest and `written` describe
    // exactly what the part file holds.
    a.sha.update(data, n);
    a.written += n;
    // The disk starts on the body while it arrives, so the fsync before the
    // rename finds little left; only a hint, the fsync reports failures.
    if (a.written - a.behind >= k_write_behind) {
        core::file::write_behind(a.fd, a.behind, a.written);
        a.behind = a.written;
    }
    a.last_data = Clock::now();
    a.report();
    return n;
}

// libcurl also calls this while no data flows, which is what lets a silent server be noticed; a
// non-zero return aborts the transfer. Before the headers are done a cancel is not acted on, and
// the connect and response time-outs bound the wait.
int on_tick(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& a = *static_cast<Attempt*>(user);
    const auto now = Clock::now();
    if (a.cancel && a.cancel->load() && a.headers_done) {
        a.failure = error("download cancelled");
        return 1;
    }
    if (!a.sent) {
        // The pre-transfer time stays zero until the connection and TLS are ready. The clock
        // starts at the first tick that sees it set, so a slow handshake does not use up the
        // response time-out.
        curl_off_t pretransfer = 0;
        curl_easy_getinfo(a.curl, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
        if (pretransfer > 0) a.sent = now;
    }
    if (!a.headers_done && a.sent && now - *a.sent > a.options.response_timeout) {
        a.failure = error("timed out waiting for the response after {} ms", a.options.response_timeout.count());
        return 1;
    }
    // on_body renews `last_data` with each piece, so a slow download may take any length of time
    // as long as bytes keep coming.
    if (a.headers_done && now - a.last_data > a.options.idle_timeout) {
        a.failure = error("timed out: no data for {} ms", a.options.idle_timeout.count());
        return 1;
    }
    return 0;
}

// Closes the descriptor whether or not the flush worked, and sets it to -1 so the caller's cleanup
// does not close it a second time.
Result<void> sync_and_close(int& fd) {
    int rc;
    do rc = ::fsync(fd);
    while (rc != 0 && errno == EINTR);
    // Saved first, because close may overwrite errno.
    const int sync_errno = errno;
    ::close(fd);
    fd = -1;
    if (rc != 0) return fail("flushing the part file: {}", std::strerror(sync_errno));
    return ok();
}

// An empty result means libcurl's default roots are left in place. WebPki does not mix in the
// platform store; extra certificates are added in either case.
std::string roots_pem(const AgentOptions& o, CURL* curl) {
    std::string pem;
    if (o.roots == TlsRoots::WebPki) {
        pem = o.webpki_pem ? *o.webpki_pem : std::string(k_webpki_roots, k_webpki_roots_size);
    } else if (!o.extra_ca_pem.empty()) {
        // The platform store plus the extra certificates: one blob.
        char* file = nullptr;
        // Asks the handle for its default CA file, so this must run after the reset in start() and
        // before other roots are set.
        curl_easy_getinfo(curl, CURLINFO_CAINFO, &file);
        if (file) pem = read_small_file(file);
    } else {
        return {};
    }
    // The line break keeps the last END line and the next BEGIN line apart when the first text
    // does not end in one.
    if (!o.extra_ca_pem.empty()) pem += "\n" + o.extra_ca_pem;
    return pem;
}

// One HTTP client for a whole download: the size probes and the downloads
// go over one connection (one TLS handshake), and the roots' PEM is read
// and parsed once instead of per request.
class Client {
public:
    explicit Client(const Agent& agent) : m_agent(agent), m_curl(curl_easy_init()) {}

    explicit operator bool() const { return m_curl != nullptr; }

    // The handle set up for a request to `url` (the options of the request
    // before cleared; its connection kept): the user agent, the connect
    // time-out, HTTPS only, verified against the agent's roots; an HTTP
    // error status is an error.
    CURL* start(const std::string& url, char* errbuf) {
        CURL* c = m_curl.get();
        curl_easy_reset(c);
        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
        // libcurl copies string options, so the temporary may go away after the call.
        curl_easy_setopt(c, CURLOPT_USERAGENT, std::string(k_user_agent).c_str());
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_agent.options.connect_timeout.count()));
        curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
        // Keeps libcurl from using signals for its time-outs, which would be unsuitable in a
        // program with several threads.
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
        // Worked out at the first request and kept, also when empty, for the following ones.
        if (!m_pem) m_pem = roots_pem(m_agent.options, c);
        if (!m_pem->empty()) {
            // NOCOPY makes libcurl read the certificates straight from m_pem, so that string must
            // not change or go away while the handle makes requests.
            curl_blob blob{const_cast<char*>(m_pem->data()), m_pem->size(), CURL_BLOB_NOCOPY};
            curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob);
        }
        return c;
    }

    const Agent& agent() const { return m_agent; }

private:
    // Held by reference: the agent must outlive the client.
    const Agent& m_agent;
    std::unique_ptr<CURL, CurlDeleter> m_curl;
    std::optional<std::string> m_pem;  // empty: curl's own default roots
};

// One attempt at one file; `expected` is the entry's size for this run.
Result<void> download_one(Client& client, const fs::path& dir, const DownloadEntry& entry,
                          const std::atomic<bool>* cancel, const Progress& progress, std::uint64_t done,
                          std::uint64_t& total, std::uint64_t& expected, std::uint64_t& written,
                          const detail::ModelCheck& check) {
    // The libcurl callbacks fill this object through a pointer, so it has to stay in place until
    // curl_easy_perform returns. After that the steps run in a fixed order: flush, length, minimum
    // size, digest, model check, rename. A failure at any of them deletes the part and leaves the
    // target as it was.
    Attempt a;
    a.entry = &entry;
    a.target = dir / entry.name;
    a.cancel = cancel;
    a.progress = &progress;
    a.done = done;
    a.total = &total;
    a.expected = &expected;
    a.options = client.agent().options;
    char errbuf[CURL_ERROR_SIZE] = {};
    CURL* c = client.start(entry.url, errbuf);
    a.curl = c;
    // Large reads: the body comes at the socket's pace, in few callbacks.
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 512L * 1024);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &a);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &a);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_tick);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &a);

    const CURLcode rc = curl_easy_perform(c);
    written = a.written;
    // Works at each stage: the descriptor is closed only if still open, and the file deleted only
    // if one was named.
    auto cleanup = [&] {
        if (a.fd >= 0) ::close(a.fd);
        a.fd = -1;
        if (!a.part.empty()) ::unlink(a.part.c_str());
    };
    if (rc != CURLE_OK || a.failure) {
        cleanup();
        // Comes before libcurl's own code, since a transfer stopped by a callback carries its real
        // reason here.
        if (a.failure) return Failure{std::move(*a.failure)};
        if (rc == CURLE_PARTIAL_FILE && a.declared)
            return fail("truncated download: got {} of {} bytes", a.written, *a.declared);
        const std::string detail = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
        return fail("{}", detail);
    }
    if (a.fd < 0) {
        cleanup();
        return fail("the server sent no body");
    }
    // The data must reach the disk before the rename; otherwise a crash could leave the final name
    // on a file with missing content.
    if (auto s = sync_and_close(a.fd); !s) {
        cleanup();
        return s;
    }
    if (a.declared && a.written != *a.declared) {
        cleanup();
        return fail("truncated download: got {} of {} bytes", a.written, *a.declared);
    }
    // The same limit as in find_model, so a file that is moved into place is also found there
    // afterwards.
    if (a.written < k_min_model_size) {
        cleanup();
        return fail("downloaded file is too small ({} bytes) to be a model", a.written);
    }
    // The entry's digest is lowered because hex() writes lower case; an upper-case one would never
    // match otherwise.
    if (!entry.sha256.empty() && a.sha.hex() != lower_ascii(entry.sha256)) {
        cleanup();
        return fail("downloaded model has wrong checksum");
    }
    if (auto checked = check(a.part); !checked) {
        cleanup();
        return fail("downloaded model is invalid: {}", checked.error().to_string());
    }
    std::error_code ec;
    // Part and target share a folder, so the rename swaps the file in one step: a reader sees the
    // old state or the complete model. A too small file already under that name is replaced.
    fs::rename(a.part, a.target, ec);
    if (ec) {
        cleanup();
        return Failure{error("{}", ec.message()).context(fmt::format("cannot move model into {}", a.target.string()))};
    }
    return ok();
}

// Decides by words in the error text, including messages built here: "truncated download" and
// "timed out" are retried, "wrong checksum" and "download cancelled" are not. Rewording such a
// message can change whether it is retried.
bool worth_retrying(const Error& e) {
    const std::string text = lower_ascii(e.to_string());
    for (std::string_view word : {"timeout", "timed out", "reset", "broken pipe", "truncated", "connection", "eof"})
        if (text.find(word) != std::string::npos) return true;
    return false;
}

// [SECTION] Size probe

// Keeps the raw value of the first "content-length" header of the last
// response (a redirect's own headers are not the file's).
std::size_t on_probe_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& value = *static_cast<std::optional<std::string>*>(user);
    const std::size_t n = size * count;
    std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
        value.reset();
        return n;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || value) return n;
    if (lower_ascii(std::string(line.substr(0, colon))) != "content-length") return n;
    // The blank after the colon stays in the value; parse_content_length trims it.
    line.remove_prefix(colon + 1);
    if (line.ends_with('\n')) line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    value = std::string(line);
    return n;
}

}  // namespace

// Stricter than a plain number parse: " 42 " and "+42" give 42, while "++42", "4 2", "0" and an
// empty value give nothing, so the caller falls back to the entry's size.
std::optional<std::uint64_t> parse_content_length(std::string_view raw) {
    const bool visible = std::all_of(raw.begin(), raw.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c == '\t' || (c >= 0x20 && c <= 0x7E);
    });
    if (!visible) return std::nullopt;
    while (!raw.empty() && (raw.front() == ' ' || raw.front() == '\t')) raw.remove_prefix(1);
    while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\t')) raw.remove_suffix(1);
    if (raw.starts_with('+')) raw.remove_prefix(1);
    if (raw.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char ch : raw) {
        if (ch < '0' || ch > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(ch - '0');
        // Tests before multiplying, so the value cannot wrap. With 1844674407370955161 so far, a
        // digit 5 still fits and gives the 64-bit maximum, while a 6 is refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    if (value == 0) return std::nullopt;
    return value;
}

namespace {

// The result only shapes progress, so no failure here stops a download. An HTTP error status also
// lands in the fallback, as start() makes it a libcurl error.
std::uint64_t probe_with(Client& client, const DownloadEntry& entry) {
    if (!client) return entry.expected_size;
    const Agent& agent = client.agent();
    char errbuf[CURL_ERROR_SIZE] = {};
    CURL* c = client.start(entry.url, errbuf);
    std::optional<std::string> length;
    // Makes the request a HEAD. The reset in the next start() clears it, so the download that
    // follows on the same handle is a GET again.
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    // A HEAD has no body to wait for: the whole answer within the time the
    // download allows for connecting and then for its response.
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS,
                     static_cast<long>((agent.options.connect_timeout + agent.options.response_timeout).count()));
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_probe_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &length);
    const CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK) {
        log::debug(k_target, "size probe of {} failed: {}", entry.url,
                   errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc)));
        return entry.expected_size;
    }
    const auto parsed = length ? parse_content_length(*length) : std::nullopt;
    return parsed ? *parsed : entry.expected_size;
}

}  // namespace

std::uint64_t probe_size(const Agent& agent, const DownloadEntry& entry) {
    init_curl_once();
    Client client(agent);
    return probe_with(client, entry);
}

// [SECTION] Lists and the whole download

Result<void> download_all(const Agent& agent, const fs::path& dir, std::span<const DownloadEntry> entries,
                          const std::atomic<bool>* cancel, const Progress& progress) {
    // The check is a trial load of the part file; the variant in detail takes it as a parameter
    // and does the rest.
    return detail::download_all(agent, dir, entries, cancel, progress, [](const fs::path& part) -> Result<void> {
        QY_TRY(load_model(part));
        return ok();
    });
}

Result<void> detail::download_all(const Agent& agent, const fs::path& dir, std::span<const DownloadEntry> entries,
                                  const std::atomic<bool>* cancel, const Progress& progress,
                                  const ModelCheck& check) {
    std::vector<DownloadEntry> missing;
    for (const DownloadEntry& e : entries)
        if (!find_model(dir, e.name)) missing.push_back(e);
    // The sizes the server names start the total; a GET's own declared
    // length still replaces its file's share.
    init_curl_once();
    Client client(agent);
    // A missing client matters only when something is to be fetched; a complete folder still
    // succeeds, with progress reported as 0 of 0.
    if (!client && !missing.empty()) return fail("cannot start an HTTP client");
    std::vector<std::uint64_t> probed;
    std::uint64_t total = 0, done = 0;
    // All files are probed before the first download, so the total covers the whole run from the
    // first report on.
    for (const DownloadEntry& e : missing) {
        probed.push_back(probe_with(client, e));
        total += probed.back();
    }
    if (progress) progress(0, total);
    for (std::size_t i = 0; i < missing.size(); ++i) {
        const DownloadEntry& e = missing[i];
        // Declared outside the attempt loop, so the second attempt knows which share of the total
        // the first one left behind.
        std::uint64_t expected = probed[i];
        for (int attempt = 1;; ++attempt) {
            // Each attempt starts from nothing with a new part file, so progress steps back on a
            // retry. Only a successful attempt's bytes go into `done`.
            std::uint64_t written = 0;
            auto r = download_one(client, dir, e, cancel, progress, done, total, expected, written, check);
            if (r) {
                done += written;
                break;
            }
            // At most two attempts per file, and none after a cancel. Files finished before a
            // failure stay in the folder, and a later call skips them.
            const bool retry = attempt == 1 && !(cancel && cancel->load()) && worth_retrying(r.error());
            if (!retry) return Failure{std::move(r).error().context(fmt::format("downloading {}", e.url))};
            log::warn(k_target, "retrying {} after error: {}", e.url, r.error().to_string());
        }
    }
    if (progress) progress(done, std::max(total, done));
    return ok();
}

DownloadPlan default_plan() {
    DownloadPlan plan;
    plan.dir = model_dir();
    plan.entries = model_table(endpoint());
    plan.platform = make_agent(TlsRoots::Platform).options;
    plan.webpki = make_agent(TlsRoots::WebPki).options;
    return plan;
}

Result<void> download_models(const Progress& progress) { return download_models(default_plan(), progress); }

Result<void> download_models(const DownloadPlan& plan, const Progress& progress) {
    std::vector<DownloadEntry> missing;
    for (const DownloadEntry& e : plan.entries)
        if (!find_model(plan.dir, e.name)) missing.push_back(e);
    // Returns before the server setting is looked at or a folder is made, so an installation with
    // both models needs neither.
    if (missing.empty()) return ok();
    // A URL that begins with "/" has no origin in front of it, see model_table.
    if (missing.front().url.starts_with("/"))
        // Said for the user of the installed program: what to put where.
        return fail("no download server is set up for the text recognition models; copy {} and "
                    "{} into {}",
                    k_detection_model, k_recognition_model, plan.dir.string());
    std::error_code ec;
    fs::create_directories(plan.dir, ec);
    if (ec)
        return Failure{error("{}", ec.message()).context(fmt::format("cannot create OCR model directory {}", plan.dir.string()))};
    remove_stale_parts(plan.dir);
    // The null pointer means this run cannot be cancelled.
    auto first = download_all(Agent{plan.platform}, plan.dir, missing, nullptr, progress);
    if (first) return ok();
    log::warn(k_target, "OCR model download failed ({} roots): {}", roots_name(TlsRoots::Platform),
              first.error().to_string());
    // The second set of roots is tried only when the error text points to TLS or a certificate;
    // for a missing file or a full disk other roots would not help, and the first error is
    // returned.
    const std::string text = lower_ascii(first.error().to_string());
    if (text.find("certificate") == std::string::npos && text.find("tls") == std::string::npos) return first;
    // `missing` is still the list from before the first run, but download_all looks in the folder
    // again, so files the first run completed are not fetched twice.
    auto second = download_all(Agent{plan.webpki}, plan.dir, missing, nullptr, progress);
    if (second) return ok();
    log::warn(k_target, "OCR model download failed ({} roots): {}", roots_name(TlsRoots::WebPki),
              second.error().to_string());
    return second;
}

}  // namespace qy::ocr::models

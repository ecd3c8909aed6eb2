/*
 * Hands a finished file to curl, lpr, xdg-email or a chosen program and turns the outcome into a
 * Result. An upload must pass check_upload before upload_address builds its target and
 * curl_user_config writes the credentials for curl's standard input. Uploads and printing wait for
 * the program and return its error output when it fails, while email and open_with learn only
 * whether it started.
 */
#include "app/shell/share.hpp"

#include "core/basics/child_process.hpp"
#include "app/shell/settings.hpp"
#include "core/basics/temp_files.hpp"
#include "core/basics/utf8.hpp"

#include <algorithm>

namespace qy::app::shell::share {

namespace fs = std::filesystem;
namespace child_process = core::child_process;

namespace {

// Converting to UTF-8 first lets a program's raw output go into an error message. Only ASCII white
// space is cut, and text made of nothing else gives an empty string.
std::string trimmed_text(const std::string& bytes) {
    const std::string text = lossy_utf8(bytes);
    const auto is_space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    std::size_t b = 0, e = text.size();
    while (b < e && is_space(text[b])) ++b;
    while (e > b && is_space(text[e - 1])) --e;
    return text.substr(b, e - b);
}

// The last component when it is a normal name (not "..", "." or empty).
std::string file_name(const fs::path& file) {
    const fs::path name = file.filename();
    if (name.empty() || name == "." || name == "..") return {};
    return lossy_utf8(name.native());
}

// A path starting with "-" would be taken for an option by the program.
std::string as_operand(const fs::path& file) {
    const std::string& s = file.native();
    // "-a.png" becomes "./-a.png", which names the same file; an absolute path starts with "/" and
    // passes unchanged.
    if (!s.empty() && s[0] == '-') return "./" + s;
    return s;
}

}  // namespace

std::string upload_address(const fs::path& file, std::string_view url) {
    std::string address(url);
    // Without a final "/" the URL already names the remote file, so the local name is not used.
    if (url.empty() || url.back() != '/') return address;
    static constexpr char k_hex[] = "0123456789ABCDEF";
    for (const char ch : file_name(file)) {
        // Unsigned, because a negative char shifted right would index before the start of k_hex.
        const auto c = static_cast<unsigned char>(ch);
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
        if (plain) {
            address += ch;
        } else {
            // Works byte by byte: a space (0x20) becomes "%20", and a two-byte letter such as C3
            // A9 becomes "%C3%A9".
            address += '%';
            address += k_hex[c >> 4];
            address += k_hex[c & 15];
        }
    }
    return address;
}

std::string curl_user_config(std::string_view user) {
    std::string line = "user = \"";
    for (const char c : user) {
        // A raw line break would end the value and start a directive of its own.
        if (c == '\n') {
            line += "\\n";
            continue;
        }
        if (c == '\r') {
            line += "\\r";
            continue;
        }
        // Without the backslash, a quote in a password would end the value early: p"w is written
        // as p\"w, which curl reads back as p"w.
        if (c == '\\' || c == '"') line += '\\';
        line += c;
    }
    line += "\"\n";
    return line;
}

namespace {

bool has_control(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) {
        // As a signed char, each byte of a non-ASCII UTF-8 letter would be negative, hence below
        // 0x20, and accented names would be refused.
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
}

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const char c = s[i] >= 'A' && s[i] <= 'Z' ? static_cast<char>(s[i] - 'A' + 'a') : s[i];
        if (c != prefix[i]) return false;
    }
    return true;
}

}  // namespace

Result<void> check_upload(std::string_view url, std::string_view user) {
    // curl turns escapes in its configuration back into line breaks, which
    // an FTP server takes for commands of their own.
    if (has_control(url)) return fail("the upload address contains a control character");
    // The first colon splits the two, so "ann:a:b" has the password "a:b". With no colon, find
    // gives npos and the whole text is checked as the name.
    const auto colon = user.find(':');
    if (has_control(user.substr(0, colon)))
        return fail("the upload user name contains a control character");
    if (colon != std::string_view::npos && has_control(user.substr(colon + 1)))
        return fail("the upload password contains a control character");
    // Anything else (a leading "-" curl would read as an option, file://,
    // http://) is no upload to a server.
    for (std::string_view scheme : {"ftp://", "ftps://", "sftp://"})
        if (starts_with_nocase(url, scheme)) return ok();
    return fail("the upload address must start with ftp://, ftps:// or sftp://");
}

Result<std::string> ftp_upload(const fs::path& file, std::string_view url, std::string_view user) {
    QY_TRY(check_upload(url, user));
    const std::string address = upload_address(file, url);
    // --silent drops the progress meter and --show-error keeps the error text, which becomes the
    // failure message below. The "=" in the --proto value allows just the listed protocols, in
    // step with the schemes check_upload accepts.
    std::vector<std::string> argv = {"curl", "--silent", "--show-error", "--proto", "=ftp,ftps,sftp",
                                     "-T", file.native(), "--url", address};
    child_process::RunOptions options;
    // The password stays off the command line, which every local user can
    // read: curl takes it as configuration on its standard input.
    if (!user.empty()) {
        argv.push_back("--config");
        argv.push_back("-");
        options.input = curl_user_config(user);
    } else {
        options.input = std::string();
    }
    auto done = child_process::run(argv, options);
    if (!done) return Failure{std::move(done).error().context("curl not available")};
    if (done->success()) return address;
    // The text goes in as an argument, not as the format string, so braces in curl's output are
    // not read as placeholders.
    return fail("{}", trimmed_text(done->err));
}

fs::path default_folder() {
    const fs::path home = settings::home_dir();
    // Tested before the lookup, since joining ".config" to an empty home would give a path
    // relative to the working directory.
    if (home.empty()) return core::system_temp_dir();
    if (auto desktop = settings::xdg_user_dir(home, "DESKTOP")) return *desktop;
    return home;
}

Result<void> email(const fs::path& file) {
    // Success means that xdg-email started, not that a mail was written or sent, so `file` must
    // still exist after this returns.
    auto started =
        child_process::start_detached({"xdg-email", "--subject", "Capture", "--attach", as_operand(file)});
    if (!started) return Failure{std::move(started).error().context("xdg-email not available")};
    return ok();
}

Result<void> print(const fs::path& file) {
    // Unlike email, this waits for the exit status, so a refusal by lpr reaches the caller with
    // lpr's own words.
    auto done = child_process::run({"lpr", as_operand(file)});
    if (!done) return Failure{std::move(done).error().context("lpr not available")};
    if (done->success()) return ok();
    return fail("{}", trimmed_text(done->err));
}

Result<void> open_with(std::string_view program, const fs::path& file) {
    // `program` is passed whole as the first argument and never split at spaces, so "viewer -n"
    // would be looked up as one program name, not as a program with an option.
    auto started = child_process::start_detached({std::string(program), as_operand(file)});
    if (!started)
        return Failure{std::move(started).error().context(fmt::format("starting {}", program))};
    return ok();
}

}  // namespace qy::app::shell::share

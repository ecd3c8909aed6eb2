#pragma once
// Handing a finished file to programs outside the application: curl for
// FTP and SFTP uploads, xdg-email for a new mail with the file attached, lpr
// for printing, and any program the user chose. Every program is started
// with an argument vector, never through a shell; nothing here logs.
//
// Thread-safety: no shared state. ftp_upload blocks for the whole transfer
// and belongs on a worker thread; print blocks until lpr has queued the job;
// email and open_with return once the program has started (a waiter thread
// reaps it).

#include "core/basics/error.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace qy::app::shell::share {

// Uploads with curl to `url`, or to `url` + the percent-encoded file name
// when the URL ends in "/"; returns the address written to. `user` ("name"
// or "name:password") reaches curl only through its standard input, never
// its command line. What check_upload refuses never reaches curl. Errors:
// those of check_upload, "curl not available: {reason}", or curl's own
// standard error, trimmed.
Result<std::string> ftp_upload(const std::filesystem::path& file, std::string_view url,
                               std::string_view user);

// The user's desktop folder from the XDG user directories, else the home
// folder, else the system temporary folder.
std::filesystem::path default_folder();

// A new e-mail with the file attached ("xdg-email not available: …").
Result<void> email(const std::filesystem::path& file);

// Prints with lpr and waits for it ("lpr not available: …", or lpr's own
// standard error, trimmed).
Result<void> print(const std::filesystem::path& file);

// Starts `program` (a path, or a name looked up on PATH) with the file as
// its only argument ("starting {program}: …").
Result<void> open_with(std::string_view program, const std::filesystem::path& file);

// Refuses a control character in the address, the user name or the
// password, and any address but ftp://, ftps:// and sftp:// ones, each
// with its own message.
Result<void> check_upload(std::string_view url, std::string_view user);

// The pieces of ftp_upload, for its tests.
std::string upload_address(const std::filesystem::path& file, std::string_view url);
// curl's configuration line for the user option: user = "…" with quotes and
// backslashes escaped, and a line break.
std::string curl_user_config(std::string_view user);

}  // namespace qy::app::shell::share

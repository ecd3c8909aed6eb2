#pragma once
// Where the user's settings live: the configuration folder (which also holds
// the log file) and the settings file path.

#include <filesystem>

namespace qy::app::settings {

// `quillotype` under $XDG_CONFIG_HOME when that is an absolute path, else
// under ~/.config; `quillotype-config` in the system temporary directory
// when there is no home folder. Not created here.
std::filesystem::path config_dir();

// $QUILLOTYPE_SETTINGS when set (even empty), else config_dir()/settings.json.
std::filesystem::path settings_path();

}  // namespace qy::app::settings

#pragma once
// The download with its last check given by the caller, shared with the
// benchmark, which times the transfer apart from the trial load.

#include "ocr/models.hpp"

#include <filesystem>
#include <functional>

namespace qy::ocr::models::detail {

// The check of a complete part file whose size and digest are right,
// before it is renamed into place; its error is "downloaded model is
// invalid: {error}". download_all checks with a trial load of the model.
using ModelCheck = std::function<Result<void>(const std::filesystem::path& part)>;

Result<void> download_all(const Agent& agent, const std::filesystem::path& dir,
                          std::span<const DownloadEntry> entries, const std::atomic<bool>* cancel,
                          const Progress& progress, const ModelCheck& check);

}  // namespace qy::ocr::models::detail

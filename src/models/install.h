#pragma once
// Where speech models live on disk and whether one is installed. The recognisers find their
// models through these two functions only.

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/result.h"

namespace tuvo::models {

// The marker written last into a model's folder; the model counts as installed while it exists.
inline constexpr std::string_view kCompleteMarker = ".complete";
// Archives and the downloader's partial files, inside the models folder.
inline constexpr std::string_view kDownloadsDir = "downloads";
// Suffix of the staging folder an archive is unpacked into.
inline constexpr std::string_view kStagingSuffix = ".extracting";

// <app data>/models, resolved only: nothing is created. Fails with "no app data directory: {}".
Result<std::filesystem::path> resolve_models_dir();

// True when models_dir/<id>/.complete exists in any form (links followed); false otherwise,
// including when the file system cannot be asked.
bool is_model_installed(const std::filesystem::path& models_dir, std::string_view id);

// The model's folder when installed, else nothing.
std::optional<std::filesystem::path> installed_model_dir(const std::filesystem::path& models_dir, std::string_view id);

}  // namespace tuvo::models

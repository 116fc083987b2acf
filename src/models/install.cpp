/*
 * Builds the models folder's path and decides by the marker file, not by the folder, whether a
 * model is installed.
 */
#include "models/install.h"

#include <system_error>

#include "platform/paths.h"

namespace tuvo::models {

Result<std::filesystem::path> resolve_models_dir() {
  auto data_dir = platform::resolve_app_data_dir();
  if (!data_dir) return Err{data_dir.error()};
  return *data_dir / "models";
}

std::optional<std::filesystem::path> installed_model_dir(const std::filesystem::path& models_dir, std::string_view id) {
  auto folder = models_dir / std::string(id);
  std::error_code error;
  // With an error_code, exists answers false on failure instead of throwing, so an unreadable
  // folder counts as not installed.
  if (std::filesystem::exists(folder / std::string(kCompleteMarker), error)) return folder;
  return std::nullopt;
}

bool is_model_installed(const std::filesystem::path& models_dir, std::string_view id) {
  return installed_model_dir(models_dir, id).has_value();
}

}  // namespace tuvo::models

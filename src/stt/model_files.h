#pragma once
// Finding a recogniser's network files inside an installed model folder by name pattern, and
// choosing which installed model each recogniser uses.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tuvo::stt {

using FileList = std::vector<std::filesystem::path>;

// Every file below the folder, depth first, in the order the file system returns entries.
// Unreadable parts are left out; a link back to a folder already being listed is not followed.
FileList list_files_recursive(const std::filesystem::path& folder);

// The file's last path component as UTF-8, or nothing when it is not valid UTF-8.
std::optional<std::string> file_name_text(const std::filesystem::path& path);

std::optional<std::filesystem::path> pick_stream_model_file(const FileList& files, std::string_view role,
                                                            bool prefer_quantised);
std::optional<std::filesystem::path> pick_whisper_model_file(const FileList& files, std::string_view role);

struct StreamModelFiles {
  std::filesystem::path encoder, decoder, joiner, tokens;
};
struct WhisperModelFiles {
  std::filesystem::path encoder, decoder, tokens;
};

Result<StreamModelFiles> find_stream_model_files(const std::filesystem::path& model_folder);
Result<WhisperModelFiles> find_whisper_model_files(const std::filesystem::path& model_folder);

inline constexpr std::array<std::string_view, 2> kStreamModelIds = {"stt-stream-zipformer-en-2023-06-26",
                                                                    "stt-stream-zipformer-en-20m"};
inline constexpr std::array<std::string_view, 3> kWhisperModelIds = {
    "stt-final-whisper-base-en", "stt-final-whisper-tiny-en", "stt-final-whisper-small-en"};

// The first id of the list that is installed under models_dir.
template <size_t N>
std::optional<std::string_view> choose_installed_model(const std::filesystem::path& models_dir,
                                                       const std::array<std::string_view, N>& ids);

bool model_installed(const std::filesystem::path& models_dir, std::string_view id);

template <size_t N>
std::optional<std::string_view> choose_installed_model(const std::filesystem::path& models_dir,
                                                       const std::array<std::string_view, N>& ids) {
  for (auto id : ids) {
    if (model_installed(models_dir, id)) return id;
  }
  return std::nullopt;
}

}  // namespace tuvo::stt

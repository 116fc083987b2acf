/*
 * Finds the files a recognizer needs in a model folder. Each find function lists the folder once,
 * then picks one file per role from that list by name, and stops with an error at the first role
 * without a match. Where several files fit equally well, the first in listing order is taken.
 * Files whose names are not valid UTF-8 are listed but never picked.
 */
#include "stt/model_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <utility>

#include "models/install.h"

namespace tuvo::stt {
namespace {

// Decodes each sequence by hand, because the lead byte alone does not settle validity. The
// smallest value for each length is checked as well: C0 80 decodes to 0, which needs only one
// byte, so it is refused.
bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t extra = 0;
    uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    }
    if ((c & 0xE0) == 0xC0) {
      extra = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // i + extra is the index of the sequence's last byte; E2 82 at the end of a name needs index 2
    // of 2 bytes and fails here.
    if (i + extra >= s.size()) return false;
    for (size_t k = 1; k <= extra; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if ((extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

using FolderId = std::pair<dev_t, ino_t>;

// open_folders holds just the folders between the root and this one, known by device and inode, so
// a link is recognised whatever its path.
void list_into(const std::filesystem::path& folder, std::set<FolderId>& open_folders, FileList& out) {
  struct stat folder_stat {};
  if (::stat(folder.c_str(), &folder_stat) != 0) return;
  FolderId id{folder_stat.st_dev, folder_stat.st_ino};
  if (!open_folders.insert(id).second) return;  // a link back to a folder on the way down
  DIR* dir = ::opendir(folder.c_str());
  if (dir != nullptr) {
    while (dirent* entry = ::readdir(dir)) {
      std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      auto path = folder / std::string(name);
      struct stat entry_stat {};
      bool broken_link = ::stat(path.c_str(), &entry_stat) != 0;  // loading it fails with its own error
      if (!broken_link && S_ISDIR(entry_stat.st_mode)) {
        list_into(path, open_folders, out);
      } else if (broken_link || S_ISREG(entry_stat.st_mode)) {
        // Never a FIFO, socket or device: none is a network file, and opening one could block.
        out.push_back(path);
      }
    }
    ::closedir(dir);
  }
  // Leaving the folder makes it listable again: two sibling links to one folder are both followed,
  // while a loop ends. This must also run when opendir failed.
  open_folders.erase(id);
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}
bool ends_with(std::string_view text, std::string_view end) {
  return text.ends_with(end);
}

}  // namespace

FileList list_files_recursive(const std::filesystem::path& folder) {
  FileList out;
  std::set<FolderId> open_folders;
  list_into(folder, open_folders, out);
  return out;
}

std::optional<std::string> file_name_text(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  if (!valid_utf8(name)) return std::nullopt;
  return name;
}

std::optional<std::filesystem::path> pick_stream_model_file(const FileList& files, std::string_view role,
                                                            bool prefer_quantised) {
  std::vector<std::pair<bool, std::filesystem::path>> candidates;
  for (const auto& path : files) {
    auto name = file_name_text(path);
    if (!name || !name->starts_with(role) || !ends_with(*name, ".onnx")) continue;
    // The flag means "not the preferred kind", so false sorts to the front: with prefer_quantised
    // set, encoder.int8.onnx gives false and encoder.onnx true. It is a preference, not a filter,
    // so a lone file of the other kind is still used.
    candidates.emplace_back(contains(*name, ".int8.") != prefer_quantised, path);
  }
  if (candidates.empty()) return std::nullopt;
  // The sort must be stable to keep the listing order among files of the same kind.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const auto& a, const auto& b) { return !a.first && b.first; });
  return candidates.front().second;
}

// Unlike the stream models, the role may stand anywhere in the name, as in
// tiny.en-encoder.int8.onnx, and the .int8. file is preferred for each role.
std::optional<std::filesystem::path> pick_whisper_model_file(const FileList& files, std::string_view role) {
  std::vector<std::pair<bool, std::filesystem::path>> candidates;
  for (const auto& path : files) {
    auto name = file_name_text(path);
    if (!name || !contains(*name, role) || !ends_with(*name, ".onnx")) continue;
    candidates.emplace_back(!contains(*name, ".int8."), path);
  }
  if (candidates.empty()) return std::nullopt;
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const auto& a, const auto& b) { return !a.first && b.first; });
  return candidates.front().second;
}

Result<StreamModelFiles> find_stream_model_files(const std::filesystem::path& model_folder) {
  auto files = list_files_recursive(model_folder);
  auto encoder = pick_stream_model_file(files, "encoder", true);
  if (!encoder) return fail("model has no encoder .onnx file");
  // The decoder alone prefers the file without .int8. in its name; encoder and joiner prefer the
  // one with it.
  auto decoder = pick_stream_model_file(files, "decoder", false);
  if (!decoder) return fail("model has no decoder .onnx file");
  auto joiner = pick_stream_model_file(files, "joiner", true);
  if (!joiner) return fail("model has no joiner .onnx file");
  // The name must match in full here; a name that is not UTF-8 yields nothing, which compares
  // unequal.
  auto tokens =
      std::find_if(files.begin(), files.end(), [](const auto& p) { return file_name_text(p) == "tokens.txt"; });
  if (tokens == files.end()) return fail("model has no tokens.txt");
  return StreamModelFiles{*encoder, *decoder, *joiner, *tokens};
}

Result<WhisperModelFiles> find_whisper_model_files(const std::filesystem::path& model_folder) {
  auto files = list_files_recursive(model_folder);
  auto encoder = pick_whisper_model_file(files, "encoder");
  if (!encoder) return fail("Whisper model has no encoder file");
  auto decoder = pick_whisper_model_file(files, "decoder");
  if (!decoder) return fail("Whisper model has no decoder file");
  auto tokens = std::find_if(files.begin(), files.end(), [](const auto& p) {
    auto name = file_name_text(p);
    // A prefix is allowed, as in tiny.en-tokens.txt; the name must be tested before it is
    // dereferenced.
    return name && ends_with(*name, "tokens.txt");
  });
  if (tokens == files.end()) return fail("Whisper model has no tokens file");
  return WhisperModelFiles{*encoder, *decoder, *tokens};
}

// Lets the choose_installed_model template in the header ask this question without including
// models/install.h there.
bool model_installed(const std::filesystem::path& models_dir, std::string_view id) {
  return models::is_model_installed(models_dir, id);
}

}  // namespace tuvo::stt

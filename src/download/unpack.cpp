#include "download/unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "base/format.h"
#include "download/file_util.h"
#include "platform/unique_fd.h"

namespace tuvo::download {
namespace {

namespace fs = std::filesystem;

enum class ArchiveKind { TarBz2, TarGz, TarZst, Zip };

UnpackError unsafe(std::string detail) {
  return {UnpackError::Kind::UnsafePath, std::move(detail)};
}
UnpackError failed(std::string detail) {
  return {UnpackError::Kind::Failed, std::move(detail)};
}
UnpackError failed_errno(int error) {
  return failed(std::error_code(error, std::generic_category()).message());
}

// Valid UTF-8 stays; every invalid byte becomes U+FFFD.
std::string display_text(std::string_view raw) {
  std::string out;
  size_t i = 0;
  while (i < raw.size()) {
    auto c = static_cast<unsigned char>(raw[i]);
    size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool valid = length > 0 && i + length <= raw.size();
    for (size_t k = 1; valid && k < length; ++k) valid = (static_cast<unsigned char>(raw[i + k]) >> 6) == 2;
    if (valid && length > 1) {
      // Reject overlong forms and surrogates.
      auto c1 = static_cast<unsigned char>(raw[i + 1]);
      if ((c == 0xC0 || c == 0xC1) || (c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0) ||
          (c == 0xF0 && c1 < 0x90) || c > 0xF4 || (c == 0xF4 && c1 >= 0x90)) {
        valid = false;
      }
    }
    if (valid) {
      out.append(raw.substr(i, length));
      i += length;
    } else {
      out.append("\xEF\xBF\xBD");
      ++i;
    }
  }
  return out;
}

std::vector<std::string> split_components(std::string_view path, bool backslash_separates) {
  std::vector<std::string> parts;
  std::string current;
  for (char c : path) {
    if (c == '/' || (backslash_separates && c == '\\')) {
      if (!current.empty()) parts.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) parts.push_back(std::move(current));
  return parts;
}

bool safe_components(std::string_view path, bool backslash_separates) {
  if (path.empty() || path.front() == '/' || (backslash_separates && path.front() == '\\')) return false;
  if (path.find('\0') != std::string_view::npos) return false;
  for (const auto& part : split_components(path, backslash_separates)) {
    if (part == "..") return false;
  }
  // A zip name like "C:\x" names a drive.
  if (backslash_separates && path.size() >= 2 && path[1] == ':') return false;
  return true;
}

// Opens (creating as needed) the folder chain below `root`, never following a link.
Result<platform::UniqueFd, UnpackError> open_folder_chain(int root, const std::vector<std::string>& parts,
                                                          size_t count) {
  platform::UniqueFd current(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  if (!current.valid()) return Err{failed_errno(errno)};
  for (size_t i = 0; i < count; ++i) {
    const auto& name = parts[i];
    if (name == ".") continue;
    if (::mkdirat(current.get(), name.c_str(), 0777) != 0 && errno != EEXIST) return Err{failed_errno(errno)};
    platform::UniqueFd next(::openat(current.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) return Err{failed_errno(errno)};
    current = std::move(next);
  }
  return current;
}

struct ArchiveDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};

class Extractor {
 public:
  Extractor(ArchiveKind kind, const fs::path& target, uint64_t archive_size, const UnpackLimits& limits,
            const UnpackRules& rules)
      : kind_(kind), target_(target), archive_size_(archive_size), limits_(limits), rules_(rules) {}

  Result<std::vector<fs::path>, UnpackError> run(const fs::path& archive_path) {
    root_.reset(::open(target_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root_.valid()) return Err{failed_errno(errno)};

    std::unique_ptr<archive, ArchiveDeleter> reader(archive_read_new());
    // One decompressor per kind, each in process (never a helper program).
    if (kind_ == ArchiveKind::Zip) {
      archive_read_support_format_zip(reader.get());
    } else {
      const int filter = kind_ == ArchiveKind::TarBz2  ? archive_read_support_filter_bzip2(reader.get())
                         : kind_ == ArchiveKind::TarGz ? archive_read_support_filter_gzip(reader.get())
                                                       : archive_read_support_filter_zstd(reader.get());
      if (filter != ARCHIVE_OK) return Err{failed(archive_text(reader.get()))};
      archive_read_support_format_tar(reader.get());
      archive_read_support_format_gnutar(reader.get());
    }
    if (archive_read_open_filename(reader.get(), archive_path.c_str(), 65'536) != ARCHIVE_OK) {
      return Err{failed(archive_text(reader.get()))};
    }
    std::vector<fs::path> written;
    uint64_t entries = 0;
    while (true) {
      archive_entry* entry = nullptr;
      int status = archive_read_next_header(reader.get(), &entry);
      if (status == ARCHIVE_EOF) break;
      if (status != ARCHIVE_OK && status != ARCHIVE_WARN) return Err{failed(archive_text(reader.get()))};
      if (++entries > limits_.max_entries) return Err{failed("the archive has too many entries")};
      auto step = extract_one(reader.get(), entry, written);
      if (!step.ok()) return Err{step.error()};
    }
    return written;
  }

 private:
  static std::string archive_text(archive* a) {
    const char* text = archive_error_string(a);
    return text ? text : "unreadable archive";
  }

  Result<void, UnpackError> extract_one(archive* reader, archive_entry* entry, std::vector<fs::path>& written) {
    const char* raw_name = archive_entry_pathname(entry);
    const std::string raw = raw_name ? raw_name : "";
    const bool zip = kind_ == ArchiveKind::Zip;
    const std::string shown = display_text(raw);
    if (!safe_components(raw, zip)) return Err{unsafe(shown)};
    const auto type = archive_entry_filetype(entry);
    if (archive_entry_hardlink(entry) != nullptr) return Err{unsafe(format("{} (link)", shown))};
    const auto parts = split_components(raw, zip);
    if (type == AE_IFLNK) return make_link(entry, parts, shown);

    const bool folder = type == AE_IFDIR || (zip && (raw.ends_with('/') || raw.ends_with('\\')));
    if (folder) {
      auto dir = open_folder_chain(root_.get(), parts, parts.size());
      if (!dir.ok()) return Err{dir.error()};
      return {};
    }
    if (type != AE_IFREG) return {};  // devices, FIFOs and the like are skipped
    if (parts.empty() || parts.back() == ".") return Err{unsafe(shown)};

    auto dir = open_folder_chain(root_.get(), parts, parts.size() - 1);
    if (!dir.ok()) return Err{dir.error()};
    mode_t mode = 0666;
    if (rules_.executable_bits) mode = (archive_entry_perm(entry) & 0111) != 0 ? 0755 : 0644;
    platform::UniqueFd file(
        ::openat(dir->get(), parts.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!file.valid()) return Err{failed_errno(errno)};

    char buffer[8192];
    while (true) {
      la_ssize_t n = archive_read_data(reader, buffer, sizeof buffer);
      if (n < 0) {
        if (archive_errno(reader) == EINTR) continue;
        return Err{failed(archive_text(reader))};
      }
      if (n == 0) break;
      total_ += static_cast<uint64_t>(n);
      if (total_ > limits_.max_total_bytes ||
          (total_ > limits_.ratio_floor && total_ / std::max<uint64_t>(archive_size_, 1) > limits_.max_ratio)) {
        return Err{failed("the archive expands beyond the size limit")};
      }
      if (auto ec = write_all(file.get(), {buffer, static_cast<size_t>(n)})) return Err{failed(ec.message())};
    }
    if (!file.close()) return Err{failed_errno(errno)};
    fs::path full = target_;
    for (const auto& part : parts) {
      if (part != ".") full /= part;
    }
    written.push_back(std::move(full));
    return {};
  }

  Result<void, UnpackError> make_link(archive_entry* entry, const std::vector<std::string>& parts,
                                      const std::string& shown) {
    const char* raw_target = archive_entry_symlink(entry);
    const std::string link_target = raw_target ? raw_target : "";
    if (!rules_.internal_links || !is_internal_link_target(link_target) || parts.empty() || parts.back() == ".") {
      return Err{unsafe(format("{} (link)", shown))};
    }
    auto dir = open_folder_chain(root_.get(), parts, parts.size() - 1);
    if (!dir.ok()) return Err{dir.error()};
    if (::symlinkat(link_target.c_str(), dir->get(), parts.back().c_str()) != 0) return Err{failed_errno(errno)};
    return {};
  }

  ArchiveKind kind_;
  fs::path target_;
  uint64_t archive_size_;
  UnpackLimits limits_;
  UnpackRules rules_;
  platform::UniqueFd root_;
  uint64_t total_ = 0;
};

std::optional<ArchiveKind> kind_of(const std::string& lower_name) {
  if (lower_name.ends_with(".tar.bz2") || lower_name.ends_with(".tbz2")) return ArchiveKind::TarBz2;
  if (lower_name.ends_with(".tar.gz") || lower_name.ends_with(".tgz")) return ArchiveKind::TarGz;
  if (lower_name.ends_with(".tar.zst") || lower_name.ends_with(".tzst")) return ArchiveKind::TarZst;
  if (lower_name.ends_with(".zip")) return ArchiveKind::Zip;
  return std::nullopt;
}

}  // namespace

bool is_safe_entry_path(std::string_view path) {
  return safe_components(path, false);
}

bool is_internal_link_target(std::string_view target) {
  return safe_components(target, false);
}

Result<std::vector<fs::path>, UnpackError> unpack_archive(const fs::path& archive, const fs::path& target,
                                                          const UnpackLimits& limits, const UnpackRules& rules) {
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return Err{failed(ec.message())};

  std::string name = archive.filename().string();
  if (display_text(name) != name) name.clear();
  for (auto& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  auto kind = kind_of(name);
  if (!kind)
    return Err{
        UnpackError{UnpackError::Kind::Unsupported, format("{} (only .tar.bz2, .tar.gz, .tar.zst and .zip)", name)}};

  auto size = fs::file_size(archive, ec);
  Extractor extractor(*kind, target, ec ? 0 : size, limits, rules);
  return extractor.run(archive);
}

}  // namespace tuvo::download

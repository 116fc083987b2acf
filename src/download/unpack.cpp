/*
 * Unpacks a tar or zip archive into a target folder, checking each entry's name before creating
 * anything for it. unpack_archive picks the kind from the file name, opens the archive and hands
 * one Output to a TarExtractor or ZipExtractor. The extractor walks the entries in archive order,
 * and Output makes each folder, file or link below its root descriptor. Output::open must come
 * first, because later paths start from that descriptor. The entry and byte totals run across the
 * whole archive. The first error ends the run, and files already written stay on disk.
 */
#include "download/unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "base/format.h"
#include "base/text.h"
#include "base/utf8.h"
#include "download/archive_library.h"
#include "download/file_util.h"
#include "platform/regular_file.h"
#include "platform/unique_fd.h"
#include "platform/zip_library.h"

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
    // The lead byte gives the sequence length: 110xxxxx means 2, 1110xxxx means 3 and 11110xxx
    // means 4. A stray continuation byte, or a byte from 0xF8 up, gives 0 and counts as invalid.
    size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // This length test must precede the loop, which would otherwise read past the end of a
    // sequence cut short.
    bool valid = length > 0 && i + length <= raw.size();
    for (size_t k = 1; valid && k < length; ++k) valid = (static_cast<unsigned char>(raw[i + k]) >> 6) == 2;
    if (valid && length > 1) {
      // Reject overlong forms and surrogates.
      auto c1 = static_cast<unsigned char>(raw[i + 1]);
      // For example, C0 AF would be an overlong "/", ED A0 80 the surrogate U+D800, and F4 90 80
      // 80 lies past U+10FFFF.
      if ((c == 0xC0 || c == 0xC1) || (c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0) ||
          (c == 0xF0 && c1 < 0x90) || c > 0xF4 || (c == 0xF4 && c1 >= 0x90)) {
        valid = false;
      }
    }
    if (valid) {
      out.append(raw.substr(i, length));
      i += length;
    } else {
      // Only one byte is skipped, so decoding can resume at the next: E2 82 followed by "x" gives
      // two U+FFFD and then "x".
      out.append("\xEF\xBF\xBD");
      ++i;
    }
  }
  return out;
}

// Empty parts are dropped, so "a//b/" gives "a" and "b", while "." and ".." are kept for the
// callers to judge. With the flag off, as for tar names, "a\b" is one part.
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

// Judges the text alone and never looks at the disk; links on the way are left to
// open_folder_chain. Any ".." part is refused, even in "a/../b", which would stay inside, while
// "..a" passes.
bool safe_components(std::string_view path, bool backslash_separates) {
  // A leading separator must be tested on the whole path, since split_components would turn
  // "/etc/x" into "etc" and "x".
  if (path.empty() || path.front() == '/' || (backslash_separates && path.front() == '\\')) return false;
  // System calls take C strings, so a name with an embedded NUL would be cut there and differ from
  // the one checked.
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
  // Works on a duplicate, so the loop can close each folder as it moves down while the caller
  // keeps `root` open.
  platform::UniqueFd current(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  if (!current.valid()) return Err{failed_errno(errno)};
  for (size_t i = 0; i < count; ++i) {
    const auto& name = parts[i];
    if (name == ".") continue;
    if (::mkdirat(current.get(), name.c_str(), 0777) != 0 && errno != EEXIST) return Err{failed_errno(errno)};
    // O_NOFOLLOW covers only the last part of a path, so the chain is opened one part at a time,
    // each from its parent's descriptor. mkdirat accepts any existing name, but this call fails if
    // that name is a link or not a folder: after a link "a", the entry "a/b" stops here.
    platform::UniqueFd next(::openat(current.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) return Err{failed_errno(errno)};
    current = std::move(next);
  }
  return current;
}

// Code page 437, the zip format's own encoding for names without the UTF-8 flag: the
// characters of bytes 0x80 to 0xFF (the bytes below are ASCII).
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// A zip entry's name as text: the raw bytes when they are UTF-8, else read as code page 437.
std::string zip_name_text(std::string_view raw) {
  if (text::is_valid_utf8(raw)) return std::string(raw);
  std::string out;
  for (char c : raw) {
    const auto byte = static_cast<unsigned char>(c);
    // Byte 0x81 picks element 1 of the table, U+00FC, which becomes the two bytes C3 BC.
    append_utf8(out, byte < 0x80 ? char32_t{byte} : char32_t{kCp437High[byte - 0x80]});
  }
  return out;
}

// What the extractors share: the target folder, the files written and the expansion limits.
class Output {
 public:
  Output(const fs::path& target, uint64_t archive_size, const UnpackLimits& limits, const UnpackRules& rules)
      : target_(target), archive_size_(archive_size), limits_(limits), rules_(rules) {}

  [[nodiscard]] const UnpackRules& rules() const { return rules_; }

  Result<void, UnpackError> open() {
    root_.reset(::open(target_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root_.valid()) return Err{failed_errno(errno)};
    return {};
  }

  // Runs for every entry, even one that is later skipped, so a flood of empty entries is bounded
  // too. With max_entries at 3, the fourth entry fails.
  Result<void, UnpackError> count_entry() {
    if (++entries_ > limits_.max_entries) return Err{failed("the archive has too many entries")};
    return {};
  }

  Result<void, UnpackError> make_folder(const std::vector<std::string>& parts) {
    auto dir = open_folder_chain(root_.get(), parts, parts.size());
    if (!dir.ok()) return Err{dir.error()};
    return {};
  }

  // Creates (or empties) the file and its folders; never through a link. `executable` is the
  // archive's word, heeded only when the rules keep executable bits.
  Result<platform::UniqueFd, UnpackError> create_file(const std::vector<std::string>& parts, bool executable) {
    // Needs at least one part, since size() - 1 would wrap around at zero. The extractors refuse
    // names without parts, or ending in ".", before they call this.
    auto dir = open_folder_chain(root_.get(), parts, parts.size() - 1);
    if (!dir.ok()) return Err{dir.error()};
    mode_t mode = 0666;
    if (rules_.executable_bits) mode = executable ? 0755 : 0644;
    platform::UniqueFd file(
        ::openat(dir->get(), parts.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!file.valid()) return Err{failed_errno(errno)};
    return file;
  }

  // A symbolic link, only where the rules allow links that stay in their own folder.
  Result<void, UnpackError> make_link(const std::vector<std::string>& parts, const std::string& link_target,
                                      const std::string& shown) {
    // The target's text may only name something in or below the link's own folder: "libx.so.1"
    // passes, while "../x", an absolute path and an empty one do not. The tests on `parts` guard
    // the size() - 1 and back() below.
    if (!rules_.internal_links || !is_internal_link_target(link_target) || parts.empty() || parts.back() == ".") {
      return Err{unsafe(format("{} (link)", shown))};
    }
    auto dir = open_folder_chain(root_.get(), parts, parts.size() - 1);
    if (!dir.ok()) return Err{dir.error()};
    if (::symlinkat(link_target.c_str(), dir->get(), parts.back().c_str()) != 0) return Err{failed_errno(errno)};
    return {};
  }

  // Writes one piece of a file, refusing output past the limits.
  Result<void, UnpackError> write(int fd, std::string_view piece) {
    // Counted before writing, so the piece that crosses a limit never reaches the disk.
    total_ += piece.size();
    // The ratio is a whole-number division: with a 100-byte archive and max_ratio 10, a total of
    // 1,099 gives 10 and passes, while 1,100 gives 11 and fails. It applies only above
    // ratio_floor, which spares small output that compresses well. std::max avoids a division by
    // zero for an empty archive.
    if (total_ > limits_.max_total_bytes ||
        (total_ > limits_.ratio_floor && total_ / std::max<uint64_t>(archive_size_, 1) > limits_.max_ratio)) {
      return Err{failed("the archive expands beyond the size limit")};
    }
    if (auto ec = write_all(fd, piece)) return Err{failed(ec.message())};
    return {};
  }

  Result<void, UnpackError> finish_file(platform::UniqueFd& file, const std::vector<std::string>& parts) {
    // Some file systems report a failed write only at close, so a file is listed only once its
    // close has succeeded.
    if (!file.close()) return Err{failed_errno(errno)};
    fs::path full = target_;
    for (const auto& part : parts) {
      // Rebuilds the path without its "." parts: "a/./b" is listed as "a/b" below the target. A
      // name stored twice is listed twice, with the later content on disk.
      if (part != ".") full /= part;
    }
    written_.push_back(std::move(full));
    return {};
  }

  std::vector<fs::path> take_written() { return std::move(written_); }

 private:
  fs::path target_;
  uint64_t archive_size_;
  UnpackLimits limits_;
  UnpackRules rules_;
  platform::UniqueFd root_;
  uint64_t total_ = 0;
  uint64_t entries_ = 0;
  std::vector<fs::path> written_;
};

// The reader is freed through the library's own table, which must therefore outlive it.
struct ArchiveReaderCloser {
  const ArchiveLibrary* library;
  void operator()(archive* reader) const { library->read_free(reader); }
};

// A tar stream under bzip2, gzip or zstd, read with libarchive.
class TarExtractor {
 public:
  TarExtractor(const ArchiveLibrary& lib, ArchiveKind kind, Output& out) : lib_(lib), kind_(kind), out_(out) {}

  // libarchive reads from the descriptor without owning it. As a parameter it outlives the local
  // `reader`, so it is closed only after the reader is freed.
  Result<std::vector<fs::path>, UnpackError> run(platform::UniqueFd archive_fd) {
    if (auto opened = out_.open(); !opened) return Err{opened.error()};
    std::unique_ptr<archive, ArchiveReaderCloser> reader(lib_.read_new(), ArchiveReaderCloser{&lib_});
    if (!reader) return Err{failed("the archive library could not start a reader")};
    // One decompressor per kind, each in process (never a helper program).
    const int filter = kind_ == ArchiveKind::TarBz2  ? lib_.read_support_filter_bzip2(reader.get())
                       : kind_ == ArchiveKind::TarGz ? lib_.read_support_filter_gzip(reader.get())
                                                     : lib_.read_support_filter_zstd(reader.get());
    // A warning also ends the run here: libarchive returns one when it would have to start an
    // external program for the filter.
    if (filter != ARCHIVE_OK) return Err{failed(archive_text(reader.get()))};
    lib_.read_support_format_tar(reader.get());
    lib_.read_support_format_gnutar(reader.get());
    if (lib_.read_open_fd(reader.get(), archive_fd.get(), 65'536) != ARCHIVE_OK) {
      return Err{failed(archive_text(reader.get()))};
    }
    while (true) {
      archive_entry* entry = nullptr;
      int status = lib_.read_next_header(reader.get(), &entry);
      if (status == ARCHIVE_EOF) break;
      // After ARCHIVE_WARN the entry is still usable, so only worse results stop the run.
      if (status != ARCHIVE_OK && status != ARCHIVE_WARN) return Err{failed(archive_text(reader.get()))};
      if (auto counted = out_.count_entry(); !counted) return Err{counted.error()};
      if (auto step = extract_one(reader.get(), entry); !step) return Err{step.error()};
    }
    return out_.take_written();
  }

 private:
  [[nodiscard]] std::string archive_text(archive* a) const {
    const char* text = lib_.error_string(a);
    return text ? text : "unreadable archive";
  }

  Result<void, UnpackError> extract_one(archive* reader, archive_entry* entry) {
    const char* raw_name = lib_.entry_pathname(entry);
    const std::string raw = raw_name ? raw_name : "";
    // For messages only. The checks and file names use the raw bytes, because replacing invalid
    // ones could make two different names equal.
    const std::string shown = display_text(raw);
    if (!safe_components(raw, false)) return Err{unsafe(shown)};
    const auto type = lib_.entry_filetype(entry);
    // A hard link can be reported as a regular file, so it is caught before the type is looked at.
    // Unlike symbolic links, hard links are refused whatever the rules say.
    if (lib_.entry_hardlink(entry) != nullptr) return Err{unsafe(format("{} (link)", shown))};
    const auto parts = split_components(raw, false);
    if (type == AE_IFLNK) {
      const char* link_target = lib_.entry_symlink(entry);
      return out_.make_link(parts, link_target ? link_target : "", shown);
    }
    if (type == AE_IFDIR) return out_.make_folder(parts);
    if (type != AE_IFREG) return {};  // devices, FIFOs and the like are skipped
    // Names such as "./" or "a/." pass the name check but leave no file name to create.
    if (parts.empty() || parts.back() == ".") return Err{unsafe(shown)};

    auto file = out_.create_file(parts, (lib_.entry_perm(entry) & 0111) != 0);
    if (!file) return Err{file.error()};
    char buffer[8192];
    while (true) {
      // The limits act on the bytes really produced, not on the size that the entry's header
      // claims.
      la_ssize_t n = lib_.read_data(reader, buffer, sizeof buffer);
      if (n < 0) {
        if (lib_.error_number(reader) == EINTR) continue;
        return Err{failed(archive_text(reader))};
      }
      if (n == 0) break;
      if (auto wrote = out_.write(file->get(), {buffer, static_cast<size_t>(n)}); !wrote) return Err{wrote.error()};
    }
    return out_.finish_file(*file, parts);
  }

  const ArchiveLibrary& lib_;
  ArchiveKind kind_;
  Output& out_;
};

// A zip read with libzip, which keeps each entry's name as it was stored.
class ZipExtractor {
 public:
  ZipExtractor(const platform::ZipLibrary& lib, Output& out) : lib_(lib), out_(out) {}

  Result<std::vector<fs::path>, UnpackError> run(platform::UniqueFd archive_fd) {
    if (auto opened = out_.open(); !opened) return Err{opened.error()};
    int code = 0;
    const int fd = archive_fd.release();  // libzip owns it from here, also when opening fails
    platform::ZipArchive archive(lib_.fdopen(fd, ZIP_RDONLY, &code), platform::ZipArchiveCloser{&lib_});
    if (!archive) {
      ::close(fd);
      return Err{failed(error_text(code))};
    }
    const zip_int64_t count = lib_.get_num_entries(archive.get(), 0);
    if (count < 0) return Err{failed(lib_.strerror(archive.get()))};
    for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
      if (auto counted = out_.count_entry(); !counted) return Err{counted.error()};
      if (auto step = extract_one(archive.get(), index); !step) return Err{step.error()};
    }
    return out_.take_written();
  }

 private:
  // A failed open leaves no archive to ask, so the message is built from the code alone. The text
  // is copied before error_fini, which may free the string it came from.
  [[nodiscard]] std::string error_text(int code) const {
    zip_error_t error;
    lib_.error_init_with_code(&error, code);
    std::string text = lib_.error_strerror(&error);
    lib_.error_fini(&error);
    return text;
  }

  Result<void, UnpackError> extract_one(zip_t* archive, zip_uint64_t index) {
    // Opened before its name is read, so every entry, folders included, must be one that libzip
    // can open. An unsupported compression method, for instance, ends the run here.
    platform::ZipMember entry(lib_.fopen_index(archive, index, 0), platform::ZipMemberCloser{&lib_});
    if (!entry) return Err{failed(lib_.strerror(archive))};
    // ZIP_FL_ENC_RAW turns off libzip's own choice of encoding and leaves it to zip_name_text.
    const char* raw_name = lib_.get_name(archive, index, ZIP_FL_ENC_RAW);
    if (raw_name == nullptr) return Err{failed(lib_.strerror(archive))};
    // The raw name is what messages show; both separators divide it into parts.
    const std::string name = zip_name_text(raw_name);
    if (!safe_components(name, true)) return Err{unsafe(name)};
    // The Unix mode, when the entry was made on Unix.
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    const bool unix_mode =
        lib_.file_get_external_attributes(archive, index, 0, &system, &attributes) == 0 && system == ZIP_OPSYS_UNIX;
    // The upper 16 bits hold the Unix mode: 0x81ED0000 gives 0x81ED, octal 100755, a regular file
    // with execute bits. Entries from other systems get 0 and so count as neither links nor
    // executable.
    const auto mode = static_cast<mode_t>(unix_mode ? attributes >> 16 : 0);

    const auto parts = split_components(name, true);
    if ((mode & S_IFMT) == S_IFLNK) return make_link(entry.get(), parts, name);
    // The trailing separator marks a folder; it must be read from `name`, because `parts` no
    // longer shows it.
    if (name.ends_with('/') || name.ends_with('\\')) return out_.make_folder(parts);
    if (parts.empty() || parts.back() == ".") return Err{unsafe(name)};

    auto file = out_.create_file(parts, (mode & 0111) != 0);
    if (!file) return Err{file.error()};
    char buffer[65'536];
    while (true) {
      // libzip compares the CRC at the end of the entry, so damage may show only after many pieces
      // were written.
      const zip_int64_t n = lib_.fread(entry.get(), buffer, sizeof buffer);
      if (n < 0) {
        // A damaged entry leaves an empty file, not a part of one.
        std::string why = lib_.file_strerror(entry.get());
        (void)::ftruncate(file->get(), 0);
        return Err{failed(std::move(why))};
      }
      if (n == 0) break;
      if (auto wrote = out_.write(file->get(), {buffer, static_cast<size_t>(n)}); !wrote) return Err{wrote.error()};
    }
    return out_.finish_file(*file, parts);
  }

  // A zip link's content is its target.
  Result<void, UnpackError> make_link(zip_file_t* entry, const std::vector<std::string>& parts,
                                      const std::string& name) {
    if (!out_.rules().internal_links) return Err{unsafe(format("{} (link)", name))};
    char target[4096];
    const zip_int64_t n = lib_.fread(entry, target, sizeof target);
    if (n < 0) return Err{failed(lib_.file_strerror(entry))};
    // A full buffer may mean that the target was cut off, and a shortened path could name
    // something else. The longest target accepted is therefore 4,095 bytes.
    if (static_cast<size_t>(n) == sizeof target) return Err{unsafe(format("{} (link)", name))};
    return out_.make_link(parts, std::string(target, static_cast<size_t>(n)), name);
  }

  const platform::ZipLibrary& lib_;
  Output& out_;
};

// The archive, a regular file that is only read, with its size.
Result<std::pair<platform::UniqueFd, uint64_t>, UnpackError> open_archive(const fs::path& path) {
  auto file = platform::open_regular_file(path);
  if (!file) return Err{failed(file.error().message)};
  struct stat info {};
  // The size comes from the open descriptor, not the path, so it belongs to the very file being
  // read. The ratio limit is measured against it.
  if (::fstat(file->get(), &info) != 0) return Err{failed_errno(errno)};
  return std::pair{std::move(*file), static_cast<uint64_t>(info.st_size)};
}

// Expects lower case. A bare ".gz" or ".bz2" matches nothing, since only compressed tars are
// known.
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
  // A name that is not valid UTF-8 is emptied, so kind_of finds no kind and the message carries no
  // broken bytes.
  if (display_text(name) != name) name.clear();
  // Only A to Z change, which leaves multi-byte characters intact: "Voice.TAR.GZ" becomes
  // "voice.tar.gz" and counts as TarGz.
  for (auto& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  auto kind = kind_of(name);
  if (!kind) {
    return Err{
        UnpackError{UnpackError::Kind::Unsupported, format("{} (only .tar.bz2, .tar.gz, .tar.zst and .zip)", name)}};
  }

  auto file = open_archive(archive);
  if (!file) return Err{file.error()};
  // The extractors hold only a reference to this object, so it must live until their run returns.
  Output out(target, file->second, limits, rules);
  if (*kind == ArchiveKind::Zip) {
    // Each library is loaded only for its own kind of archive, so a zip does not need libarchive,
    // nor a tar libzip.
    auto zip = platform::load_zip();
    if (!zip) return Err{failed(zip.error())};
    return ZipExtractor(**zip, out).run(std::move(file->first));
  }
  auto tar = load_archive();
  if (!tar) return Err{failed(tar.error())};
  return TarExtractor(**tar, *kind, out).run(std::move(file->first));
}

}  // namespace tuvo::download

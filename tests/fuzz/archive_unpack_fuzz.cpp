// The archive unpacker on downloaded archives: raw bytes as a .zip or a tar under bzip2, gzip or
// zstd, and archives built in memory from the input (entry names, types, link targets and
// contents chosen by the input) in the zip, ustar, pax and GNU tar forms, with or without the
// rules of a program's archive. Whatever the archive holds, nothing lands outside the target
// folder, no device or FIFO is made, a link only where the rules allow one that stays in its
// own folder, an unsafe tar entry fails the unpack, and every file reported written is a plain
// file inside the target.

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "download/unpack.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace tuvo;
namespace fs = std::filesystem;

enum class Form { Zip, UstarBz2, PaxBz2, GnuTarGzip, PaxZstd };

// An archive of up to eight entries read off the input; entries the writer refuses are left out.
std::string build_archive(Form form, fuzz::InputCursor& input) {
  archive* writer = archive_write_new();
  switch (form) {
    case Form::Zip: archive_write_set_format_zip(writer); break;
    case Form::UstarBz2:
      archive_write_add_filter_bzip2(writer);
      archive_write_set_format_ustar(writer);
      break;
    case Form::PaxBz2:
      archive_write_add_filter_bzip2(writer);
      archive_write_set_format_pax_restricted(writer);
      break;
    case Form::GnuTarGzip:
      archive_write_add_filter_gzip(writer);
      archive_write_set_format_gnutar(writer);
      break;
    case Form::PaxZstd:
      archive_write_add_filter_zstd(writer);
      archive_write_set_format_pax(writer);
      break;
  }
  std::vector<char> buffer(1 << 20);
  size_t used = 0;
  if (archive_write_open_memory(writer, buffer.data(), buffer.size(), &used) != ARCHIVE_OK) {
    archive_write_free(writer);
    return {};
  }
  const int count = input.byte() % 9;
  for (int i = 0; i < count && !input.empty(); ++i) {
    const uint8_t kind = input.byte();
    const std::string name(input.until('\0'));
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, name.c_str());
    archive_entry_set_perm(entry, 0644);
    std::string_view contents;
    switch (kind % 6) {
      case 1: archive_entry_set_filetype(entry, AE_IFDIR); break;
      case 2:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, std::string(input.until('\0')).c_str());
        break;
      case 3:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, std::string(input.until('\0')).c_str());
        break;
      case 4: archive_entry_set_filetype(entry, kind & 0x80 ? AE_IFIFO : AE_IFCHR); break;
      default:
        archive_entry_set_filetype(entry, AE_IFREG);
        contents = input.take(input.byte());
        archive_entry_set_size(entry, static_cast<la_int64_t>(contents.size()));
        break;
    }
    if (archive_write_header(writer, entry) == ARCHIVE_OK && !contents.empty()) {
      archive_write_data(writer, contents.data(), contents.size());
    }
    archive_entry_free(entry);
  }
  archive_write_close(writer);
  archive_write_free(writer);
  return {buffer.data(), used};
}

// Whether the tar reader hands out an entry whose name leaves the target folder (it may stop
// early, or skip an entry the writer took, such as one without a name).
bool tar_delivers_unsafe_name(const std::string& bytes) {
  archive* reader = archive_read_new();
  archive_read_support_filter_all(reader);
  archive_read_support_format_tar(reader);
  archive_read_support_format_gnutar(reader);
  bool unsafe = false;
  if (archive_read_open_memory(reader, bytes.data(), bytes.size()) == ARCHIVE_OK) {
    archive_entry* entry = nullptr;
    int status = ARCHIVE_OK;
    while (!unsafe && ((status = archive_read_next_header(reader, &entry)) == ARCHIVE_OK || status == ARCHIVE_WARN)) {
      const char* name = archive_entry_pathname(entry);
      unsafe = !download::is_safe_entry_path(name ? name : "");
    }
  }
  archive_read_free(reader);
  return unsafe;
}

// The scratch folder holds only the archive and out/, out/ only target/ and the empty outside/.
void check_nothing_outside(const fs::path& root, const fs::path& archive) {
  for (const auto& entry : fs::directory_iterator(root)) {
    FUZZ_CHECK(entry.path() == archive || entry.path() == root / "out");
  }
  for (const auto& entry : fs::directory_iterator(root / "out")) {
    FUZZ_CHECK(entry.path().filename() == "target" || entry.path().filename() == "outside");
  }
  FUZZ_CHECK(fs::is_empty(root / "out" / "outside"));
}

void check_target(const fs::path& target, const download::UnpackRules& rules) {
  for (auto it = fs::recursive_directory_iterator(target); it != fs::recursive_directory_iterator(); ++it) {
    struct stat info {};
    FUZZ_CHECK(::lstat(it->path().c_str(), &info) == 0);
    if (S_ISLNK(info.st_mode)) {
      FUZZ_CHECK(rules.internal_links);
      const auto link = fs::read_symlink(it->path()).string();
      FUZZ_CHECK(download::is_internal_link_target(link));
      const auto resolved = (it->path().parent_path() / link).lexically_normal().lexically_relative(target);
      FUZZ_CHECK(!resolved.empty() && *resolved.begin() != "..");
      continue;
    }
    FUZZ_CHECK(S_ISDIR(info.st_mode) || (S_ISREG(info.st_mode) && info.st_nlink == 1));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto& dir = fuzz::scratch();
  dir.clear();
  fuzz::InputCursor input(data, size);
  const uint8_t mode = input.byte() % 9;
  const uint8_t rule_bits = input.byte();
  download::UnpackRules rules;
  rules.internal_links = (rule_bits & 1U) != 0;
  rules.executable_bits = (rule_bits & 2U) != 0;

  std::string bytes;
  std::string name;
  if (mode < 4) {
    bytes = std::string(input.rest());
    static const char* const kNames[] = {"input.zip", "input.tar.bz2", "input.tgz", "input.tar.zst"};
    name = kNames[mode];
  } else {
    const auto form = static_cast<Form>(mode - 4);
    bytes = build_archive(form, input);
    static const char* const kNames[] = {"input.zip", "input.tbz2", "input.tar.bz2", "input.tar.gz", "input.tzst"};
    name = kNames[mode - 4];
  }
  const auto archive = dir.write(name, bytes);
  const auto target = dir.path() / "out" / "target";
  fs::create_directories(dir.path() / "out" / "outside");

  download::UnpackLimits limits;
  limits.max_total_bytes = 4u << 20;
  limits.max_entries = 64;
  auto result = download::unpack_archive(archive, target, limits, rules);

  check_nothing_outside(dir.path(), archive);
  check_target(target, rules);
  if (name != "input.zip" && tar_delivers_unsafe_name(bytes)) FUZZ_CHECK(!result.ok());
  if (!result) {
    FUZZ_CHECK(!result.error().detail.empty() || result.error().kind == download::UnpackError::Kind::UnsafePath);
    return 0;
  }
  for (const auto& file : *result) {
    const auto relative = file.lexically_relative(target);
    FUZZ_CHECK(!relative.empty() && *relative.begin() != "..");
    FUZZ_CHECK(fs::is_regular_file(fs::symlink_status(file)) || fs::is_symlink(fs::symlink_status(file)));
  }
  return 0;
}

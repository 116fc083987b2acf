/*
 * Preserves a file's bytes under a new name in the same folder, either by writing a copy or by
 * renaming the file itself. keep_aside first looks for an earlier copy with equal bytes and writes
 * one only when none is found; move_aside renames without reading the contents. Both take their
 * new name from free_aside_name.
 */
#include "platform/aside_copy.h"

#include <chrono>
#include <system_error>

#include "base/format.h"
#include "platform/atomic_file.h"
#include "platform/regular_file.h"

namespace tuvo::platform {
namespace {

namespace fs = std::filesystem;

bool holds(const fs::path& copy, std::string_view bytes) {
  // A link, a non-regular file or a larger one is refused by the reader itself.
  auto kept = read_small_file(copy, bytes.size());
  // The size limit alone would let a shorter file through, so the bytes are compared as well.
  return kept && *kept == bytes;
}

// "<name>.<tag>-<milliseconds since the epoch>", not yet taken.
fs::path free_aside_name(const fs::path& file, std::string_view tag) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  auto name = file;
  name += format(".{}-{}", tag, ms.count());
  // Two copies within one millisecond get names of their own.
  std::error_code ec;
  // symlink_status looks at the link itself, so even a dangling link counts as a taken name. The
  // first clash gets "-2" at its end, the next "-3".
  for (int n = 2; fs::exists(fs::symlink_status(name, ec)); ++n) {
    name = file;
    name += format(".{}-{}-{}", tag, ms.count(), n);
  }
  return name;
}

}  // namespace

Result<AsideCopy> keep_aside(const fs::path& file, std::string_view bytes, std::string_view tag) {
  const auto dir = file.has_parent_path() ? file.parent_path() : fs::path(".");
  const std::string prefix = format("{}.{}-", file.filename().string(), tag);
  std::error_code ec;
  // An error while listing only ends the search; a new copy is then written, at worst a duplicate.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with(prefix) && holds(it->path(), bytes)) {
      return AsideCopy{it->path(), false};
    }
  }
  const auto copy = free_aside_name(file, tag);
  if (auto written = write_file_atomically(copy, bytes, 0600); !written) return Err{written.error()};
  return AsideCopy{copy, true};
}

Result<AsideCopy> move_aside(const fs::path& file, std::string_view tag) {
  const auto aside = free_aside_name(file, tag);
  std::error_code ec;
  // The new name is in the same folder, so no bytes have to be copied.
  fs::rename(file, aside, ec);
  if (ec) return fail(format("cannot move {} aside: {}", file.string(), ec.message()));
  return AsideCopy{aside, true};
}

}  // namespace tuvo::platform

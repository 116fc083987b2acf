/*
 * Opens libarchive at run time and fills a table of function pointers from it. load does the work
 * and reports the first obstacle as an error, while load_archive passes it to load_once, which
 * keeps the outcome for later callers.
 */
#include "download/archive_library.h"

#include <string>

#include "platform/shared_library.h"

namespace tuvo::download {
namespace {

constexpr const char* kWhat = "the archive library";
// The name carries the ABI version, because the pointer types come from the headers this was
// compiled with.
constexpr const char* kLibrary = "libarchive.so.13";

Result<ArchiveLibrary> load() {
  // Kept for the life of the process, like every library opened on first use.
  auto library = platform::open_shared_library(kLibrary, kWhat);
  if (!library) return Err{library.error()};
  ArchiveLibrary api;
  // The binder is given the common prefix, so the names below leave it out: "read_new" stands for
  // archive_read_new.
  platform::EntryBinder bind(*library, "archive_", kWhat);
  bind("entry_filetype", api.entry_filetype);
  bind("entry_hardlink", api.entry_hardlink);
  bind("entry_pathname", api.entry_pathname);
  bind("entry_perm", api.entry_perm);
  bind("entry_symlink", api.entry_symlink);
  bind("errno", api.error_number);
  bind("error_string", api.error_string);
  bind("read_data", api.read_data);
  bind("read_free", api.read_free);
  bind("read_new", api.read_new);
  bind("read_next_header", api.read_next_header);
  bind("read_open_fd", api.read_open_fd);
  bind("read_support_filter_bzip2", api.read_support_filter_bzip2);
  bind("read_support_filter_gzip", api.read_support_filter_gzip);
  bind("read_support_filter_zstd", api.read_support_filter_zstd);
  bind("read_support_format_gnutar", api.read_support_format_gnutar);
  bind("read_support_format_tar", api.read_support_format_tar);
  // One check after all the bindings covers them together; a table with a missing entry is not
  // handed out.
  if (auto bound = bind.bound(); !bound) return Err{bound.error()};
  return api;
}

}  // namespace

Result<const ArchiveLibrary*> load_archive() {
  return platform::load_once(load);
}

}  // namespace tuvo::download

/*
 * Opens libzip at run time and fills a ZipLibrary with the entry points for reading an archive,
 * through which callers and the closers of ZipArchive and ZipMember then reach it. load does the
 * work, and load_once stands between it and the callers.
 */
#include "platform/zip_library.h"

#include <string>

#include "platform/shared_library.h"

namespace tuvo::platform {
namespace {

constexpr const char* kWhat = "the zip library";
constexpr const char* kLibrary = "libzip.so.4";

Result<ZipLibrary> load() {
  // Kept for the life of the process, like every library opened on first use.
  auto library = open_shared_library(kLibrary, kWhat);
  if (!library) return Err{library.error()};
  ZipLibrary api;
  EntryBinder bind(*library, "zip_", kWhat);
  bind("discard", api.discard);
  bind("error_fini", api.error_fini);
  bind("error_init", api.error_init);
  bind("error_init_with_code", api.error_init_with_code);
  bind("error_strerror", api.error_strerror);
  bind("fclose", api.fclose);
  bind("fdopen", api.fdopen);
  bind("file_get_external_attributes", api.file_get_external_attributes);
  bind("file_strerror", api.file_strerror);
  bind("fopen_index", api.fopen_index);
  bind("fread", api.fread);
  bind("get_name", api.get_name);
  bind("get_num_entries", api.get_num_entries);
  bind("name_locate", api.name_locate);
  bind("open_from_source", api.open_from_source);
  bind("source_buffer_create", api.source_buffer_create);
  bind("source_free", api.source_free);
  bind("stat_index", api.stat_index);
  bind("stat_init", api.stat_init);
  bind("strerror", api.strerror);
  // The binds are checked together here, after the last one, so a new entry belongs above this
  // line; an error withholds the whole table, and no caller gets one with gaps.
  if (auto bound = bind.bound(); !bound) return Err{bound.error()};
  return api;
}

}  // namespace

Result<const ZipLibrary*> load_zip() {
  return load_once(load);
}

}  // namespace tuvo::platform

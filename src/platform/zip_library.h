#pragma once
// libzip, opened on first use and kept out of the program's global symbol scope: only unpacking a
// .zip and reading a Word document need it, and every library in that scope lengthens each later
// symbol lookup (the graphics drivers make tens of thousands while the windows open).

#include <zip.h>

#include <memory>

#include "base/result.h"

namespace tuvo::platform {

// The entry points of libzip that reading an archive takes, each as libzip declares it.
struct ZipLibrary {
  decltype(&::zip_discard) discard = nullptr;
  decltype(&::zip_error_fini) error_fini = nullptr;
  decltype(&::zip_error_init) error_init = nullptr;
  decltype(&::zip_error_init_with_code) error_init_with_code = nullptr;
  decltype(&::zip_error_strerror) error_strerror = nullptr;
  decltype(&::zip_fclose) fclose = nullptr;
  decltype(&::zip_fdopen) fdopen = nullptr;
  decltype(&::zip_file_get_external_attributes) file_get_external_attributes = nullptr;
  decltype(&::zip_file_strerror) file_strerror = nullptr;
  decltype(&::zip_fopen_index) fopen_index = nullptr;
  decltype(&::zip_fread) fread = nullptr;
  decltype(&::zip_get_name) get_name = nullptr;
  decltype(&::zip_get_num_entries) get_num_entries = nullptr;
  decltype(&::zip_name_locate) name_locate = nullptr;
  decltype(&::zip_open_from_source) open_from_source = nullptr;
  decltype(&::zip_source_buffer_create) source_buffer_create = nullptr;
  decltype(&::zip_source_free) source_free = nullptr;
  decltype(&::zip_stat_index) stat_index = nullptr;
  decltype(&::zip_stat_init) stat_init = nullptr;
  decltype(&::zip_strerror) strerror = nullptr;
};

// Opens the library once per process and keeps it; thread-safe, and every call answers what the
// first one found.
Result<const ZipLibrary*> load_zip();

// An open archive, discarded (never written back) when dropped.
struct ZipArchiveCloser {
  const ZipLibrary* library;
  void operator()(zip_t* archive) const { library->discard(archive); }
};
using ZipArchive = std::unique_ptr<zip_t, ZipArchiveCloser>;

// An open member of an archive.
struct ZipMemberCloser {
  const ZipLibrary* library;
  void operator()(zip_file_t* member) const { library->fclose(member); }
};
using ZipMember = std::unique_ptr<zip_file_t, ZipMemberCloser>;

}  // namespace tuvo::platform

#pragma once
// libarchive, opened on first use and kept out of the program's global symbol scope: only
// unpacking a tar stream needs it, yet it brings eight libraries of its own (ACLs, nettle, XML,
// four compressors), and every library in that scope lengthens each later symbol lookup (the
// graphics drivers make tens of thousands while the windows open).

#include <archive.h>
#include <archive_entry.h>

#include "base/result.h"

namespace tuvo::download {

// The entry points of libarchive that reading a tar stream takes, each as libarchive declares it.
struct ArchiveLibrary {
  decltype(&::archive_entry_filetype) entry_filetype = nullptr;
  decltype(&::archive_entry_hardlink) entry_hardlink = nullptr;
  decltype(&::archive_entry_pathname) entry_pathname = nullptr;
  decltype(&::archive_entry_perm) entry_perm = nullptr;
  decltype(&::archive_entry_symlink) entry_symlink = nullptr;
  decltype(&::archive_errno) error_number = nullptr;
  decltype(&::archive_error_string) error_string = nullptr;
  decltype(&::archive_read_data) read_data = nullptr;
  decltype(&::archive_read_free) read_free = nullptr;
  decltype(&::archive_read_new) read_new = nullptr;
  decltype(&::archive_read_next_header) read_next_header = nullptr;
  decltype(&::archive_read_open_fd) read_open_fd = nullptr;
  decltype(&::archive_read_support_filter_bzip2) read_support_filter_bzip2 = nullptr;
  decltype(&::archive_read_support_filter_gzip) read_support_filter_gzip = nullptr;
  decltype(&::archive_read_support_filter_zstd) read_support_filter_zstd = nullptr;
  decltype(&::archive_read_support_format_gnutar) read_support_format_gnutar = nullptr;
  decltype(&::archive_read_support_format_tar) read_support_format_tar = nullptr;
};

// Opens the library once per process and keeps it; thread-safe, and every call answers what the
// first one found.
Result<const ArchiveLibrary*> load_archive();

}  // namespace tuvo::download

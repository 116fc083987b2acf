#pragma once
// libsoxr, opened on first use and kept out of the program's global symbol scope: only a
// microphone that does not record at 16 kHz needs it, and it brings the OpenMP runtime, while
// every library in that scope lengthens each later symbol lookup (the graphics drivers make tens
// of thousands while the windows open).

#include <soxr.h>

#include "base/result.h"

namespace tuvo::audio {

// The entry points of libsoxr that the resampler takes, each as libsoxr declares it.
struct SoxrLibrary {
  decltype(&::soxr_io_spec) io_spec = nullptr;
  decltype(&::soxr_quality_spec) quality_spec = nullptr;
  decltype(&::soxr_runtime_spec) runtime_spec = nullptr;
  decltype(&::soxr_create) create = nullptr;
  decltype(&::soxr_process) process = nullptr;
  decltype(&::soxr_delete) destroy = nullptr;
};

// Opens the library once per process and keeps it; thread-safe, and every call answers what the
// first one found.
Result<const SoxrLibrary*> load_soxr();

}  // namespace tuvo::audio

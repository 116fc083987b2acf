#pragma once
// libsndfile, opened on first use and kept out of the program's global symbol scope: it and the
// codecs it brings are needed only to read a WAV file, and every library in that scope lengthens
// each later symbol lookup (the graphics drivers make tens of thousands while the windows open).

#include <sndfile.h>

#include "base/result.h"

namespace tuvo::audio {

// The entry points of libsndfile that reading a WAV file takes, each as libsndfile declares it.
struct SndfileLibrary {
  decltype(&::sf_open_virtual) open_virtual = nullptr;
  decltype(&::sf_read_float) read_float = nullptr;
  decltype(&::sf_read_short) read_short = nullptr;
  decltype(&::sf_error) error = nullptr;
  decltype(&::sf_strerror) strerror = nullptr;
  decltype(&::sf_close) close = nullptr;
};

// Opens the library once per process and keeps it; thread-safe, and every call answers what the
// first one found.
Result<const SndfileLibrary*> load_sndfile();

}  // namespace tuvo::audio

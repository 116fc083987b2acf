#include "audio/sndfile_library.h"

#include <string>

#include "platform/shared_library.h"

namespace tuvo::audio {
namespace {

constexpr const char* kWhat = "the sound file library";
constexpr const char* kLibrary = "libsndfile.so.1";

Result<SndfileLibrary> load() {
  // Kept for the life of the process: files opened through it may be read until the end.
  auto library = platform::open_shared_library(kLibrary, kWhat);
  if (!library) return Err{library.error()};
  SndfileLibrary api;
  platform::EntryBinder bind(*library, "sf_", kWhat);
  bind("open_virtual", api.open_virtual);
  bind("read_float", api.read_float);
  bind("read_short", api.read_short);
  bind("error", api.error);
  bind("strerror", api.strerror);
  bind("close", api.close);
  if (auto bound = bind.bound(); !bound) return Err{bound.error()};
  return api;
}

}  // namespace

Result<const SndfileLibrary*> load_sndfile() {
  return platform::load_once(load);
}

}  // namespace tuvo::audio

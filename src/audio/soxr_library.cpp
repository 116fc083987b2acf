#include "audio/soxr_library.h"

#include <string>

#include "platform/shared_library.h"

namespace tuvo::audio {
namespace {

constexpr const char* kWhat = "the resampling library";
constexpr const char* kLibrary = "libsoxr.so.0";

Result<SoxrLibrary> load() {
  // Kept for the life of the process: resamplers made through it may live until the end.
  auto library = platform::open_shared_library(kLibrary, kWhat);
  if (!library) return Err{library.error()};
  SoxrLibrary api;
  platform::EntryBinder bind(*library, "soxr_", kWhat);
  bind("io_spec", api.io_spec);
  bind("quality_spec", api.quality_spec);
  bind("runtime_spec", api.runtime_spec);
  bind("create", api.create);
  bind("process", api.process);
  bind("delete", api.destroy);
  if (auto bound = bind.bound(); !bound) return Err{bound.error()};
  return api;
}

}  // namespace

Result<const SoxrLibrary*> load_soxr() {
  return platform::load_once(load);
}

}  // namespace tuvo::audio

/*
 * Compares the version text the speech engine reports with kSherpaVersion; only an exact match
 * passes, because the configuration structs are laid out for that version.
 */
#include "stt/engine_guard.h"

#include "base/format.h"
#include "stt/sherpa_api.h"

namespace tuvo::stt {

Status check_engine_version() {
  auto version = guarded_call([] { return SherpaOnnxGetVersionStr(); });
  if (!version || *version == nullptr) return fail("the speech engine does not report its version");
  if (std::string_view(*version) != kSherpaVersion) {
    return fail(format("the speech engine is version {}, but version {} is required", *version, kSherpaVersion));
  }
  return {};
}

}  // namespace tuvo::stt

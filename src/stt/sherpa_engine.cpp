/*
 * Opens the speech engine's shared library at run time, fills a table with its entry points and
 * hands out a pointer to that table. load_sherpa_engine runs load through load_once; load opens
 * the library, has bind_all look up the functions, and only then asks the engine for its version.
 * A table whose version does not match is refused, so the model loaders that call through it need
 * no check of their own.
 */
#include "stt/sherpa_engine.h"

#include <string>

#include "base/format.h"
#include "platform/shared_library.h"
#include "stt/engine_guard.h"

namespace tuvo::stt {
namespace {

constexpr const char* kLibrary = "libsherpa-onnx-c-api.so";

Result<SherpaApi> bind_all(void* library) {
  SherpaApi api{};
  // Each bind call fills one member, and the outcome is read once after the last of them. A new
  // entry point has to be bound before the bound() check, or its failure goes unnoticed.
  platform::EntryBinder bind(library, "SherpaOnnx", "the speech engine");
  bind("GetVersionStr", api.GetVersionStr);
  bind("CreateOnlineRecognizer", api.CreateOnlineRecognizer);
  bind("DestroyOnlineRecognizer", api.DestroyOnlineRecognizer);
  bind("CreateOnlineStream", api.CreateOnlineStream);
  bind("DestroyOnlineStream", api.DestroyOnlineStream);
  bind("OnlineStreamAcceptWaveform", api.OnlineStreamAcceptWaveform);
  bind("IsOnlineStreamReady", api.IsOnlineStreamReady);
  bind("DecodeOnlineStream", api.DecodeOnlineStream);
  bind("OnlineStreamIsEndpoint", api.OnlineStreamIsEndpoint);
  bind("OnlineStreamReset", api.OnlineStreamReset);
  bind("OnlineStreamInputFinished", api.OnlineStreamInputFinished);
  bind("GetOnlineStreamResultAsJson", api.GetOnlineStreamResultAsJson);
  bind("DestroyOnlineStreamResultJson", api.DestroyOnlineStreamResultJson);
  bind("CreateOfflineRecognizer", api.CreateOfflineRecognizer);
  bind("DestroyOfflineRecognizer", api.DestroyOfflineRecognizer);
  bind("CreateOfflineStream", api.CreateOfflineStream);
  bind("DestroyOfflineStream", api.DestroyOfflineStream);
  bind("AcceptWaveformOffline", api.AcceptWaveformOffline);
  bind("DecodeOfflineStream", api.DecodeOfflineStream);
  bind("GetOfflineStreamResultAsJson", api.GetOfflineStreamResultAsJson);
  bind("DestroyOfflineStreamResultJson", api.DestroyOfflineStreamResultJson);
  if (auto bound = bind.bound(); !bound) return Err{bound.error()};
  return api;
}

Result<SherpaApi> load() {
  // Kept for the life of the process: recognisers made from it may live until the end.
  auto library = platform::open_program_library(kLibrary, "the speech engine");
  if (!library) return Err{library.error()};
  auto api = bind_all(*library);
  if (!api) return api;
  auto version = guarded_call([&] { return api->GetVersionStr(); });
  if (!version || *version == nullptr) return fail("the speech engine does not report its version");
  // The whole text must match, so even a suffix after the expected version is refused. The config
  // structs are passed to the library as plain memory, and a build with another layout would
  // misread them.
  if (std::string_view(*version) != kSherpaVersion) {
    return fail(format("the speech engine is version {}, but version {} is required", *version, kSherpaVersion));
  }
  return api;
}

}  // namespace

Result<const SherpaApi*> load_sherpa_engine() {
  return platform::load_once(load);
}

}  // namespace tuvo::stt

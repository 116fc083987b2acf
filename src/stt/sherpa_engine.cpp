#include "stt/sherpa_engine.h"

#include <dlfcn.h>

#include <string>

#include "base/format.h"
#include "stt/engine_guard.h"

namespace tuvo::stt {
namespace {

constexpr const char* kLibrary = "libsherpa-onnx-c-api.so";

template <class Fn>
bool bind(void* library, const char* name, Fn*& entry, std::string& missing) {
  entry = reinterpret_cast<Fn*>(dlsym(library, (std::string("SherpaOnnx") + name).c_str()));
  if (entry == nullptr && missing.empty()) missing = name;
  return entry != nullptr;
}

Result<SherpaApi> bind_all(void* library) {
  SherpaApi api{};
  std::string missing;
  bind(library, "GetVersionStr", api.GetVersionStr, missing);
  bind(library, "CreateOnlineRecognizer", api.CreateOnlineRecognizer, missing);
  bind(library, "DestroyOnlineRecognizer", api.DestroyOnlineRecognizer, missing);
  bind(library, "CreateOnlineStream", api.CreateOnlineStream, missing);
  bind(library, "DestroyOnlineStream", api.DestroyOnlineStream, missing);
  bind(library, "OnlineStreamAcceptWaveform", api.OnlineStreamAcceptWaveform, missing);
  bind(library, "IsOnlineStreamReady", api.IsOnlineStreamReady, missing);
  bind(library, "DecodeOnlineStream", api.DecodeOnlineStream, missing);
  bind(library, "OnlineStreamIsEndpoint", api.OnlineStreamIsEndpoint, missing);
  bind(library, "OnlineStreamReset", api.OnlineStreamReset, missing);
  bind(library, "OnlineStreamInputFinished", api.OnlineStreamInputFinished, missing);
  bind(library, "GetOnlineStreamResultAsJson", api.GetOnlineStreamResultAsJson, missing);
  bind(library, "DestroyOnlineStreamResultJson", api.DestroyOnlineStreamResultJson, missing);
  bind(library, "CreateOfflineRecognizer", api.CreateOfflineRecognizer, missing);
  bind(library, "DestroyOfflineRecognizer", api.DestroyOfflineRecognizer, missing);
  bind(library, "CreateOfflineStream", api.CreateOfflineStream, missing);
  bind(library, "DestroyOfflineStream", api.DestroyOfflineStream, missing);
  bind(library, "AcceptWaveformOffline", api.AcceptWaveformOffline, missing);
  bind(library, "DecodeOfflineStream", api.DecodeOfflineStream, missing);
  bind(library, "GetOfflineStreamResultAsJson", api.GetOfflineStreamResultAsJson, missing);
  bind(library, "DestroyOfflineStreamResultJson", api.DestroyOfflineStreamResultJson, missing);
  if (!missing.empty()) return fail(format("the speech engine lacks SherpaOnnx{}", missing));
  return api;
}

Result<SherpaApi> load() {
  // Kept for the life of the process: recognisers made from it may live until the end.
  void* library = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = dlerror();
    return fail(format("the speech engine could not be loaded: {}", why != nullptr ? why : kLibrary));
  }
  auto api = bind_all(library);
  if (!api) return api;
  auto version = guarded_call([&] { return api->GetVersionStr(); });
  if (!version || *version == nullptr) return fail("the speech engine does not report its version");
  if (std::string_view(*version) != kSherpaVersion) {
    return fail(format("the speech engine is version {}, but version {} is required", *version, kSherpaVersion));
  }
  return api;
}

}  // namespace

Result<const SherpaApi*> load_sherpa_engine() {
  static const Result<SherpaApi> loaded = load();
  if (!loaded) return Err{loaded.error()};
  return &*loaded;
}

}  // namespace tuvo::stt

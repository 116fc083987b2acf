#include "stt/sherpa_engine.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstddef>
#include <string>
#include <vector>

#include "base/format.h"
#include "platform/shared_library.h"
#include "stt/engine_guard.h"

namespace tuvo::stt {
namespace {

constexpr const char* kLibrary = "libsherpa-onnx-c-api.so";

void bind(void* library, const char* name, auto& entry, std::string& missing) {
  platform::bind_entry(library, std::string("SherpaOnnx") + name, entry, missing);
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
  if (!missing.empty()) return fail("the speech engine lacks " + missing);
  return api;
}

// The folders the dynamic loader searches for the executable's own libraries, in its order: its
// run path (with $ORIGIN expanded), LD_LIBRARY_PATH, the system's. A bare name given to dlopen
// is looked for along the calling object's run path, and under a sanitizer the caller is the
// sanitizer's library, not the executable; so the engine is opened by its full path.
std::vector<std::string> program_search_path() {
  void* program = dlopen(nullptr, RTLD_NOW);
  Dl_serinfo size{};
  if (program == nullptr || dlinfo(program, RTLD_DI_SERINFOSIZE, &size) != 0) return {};
  std::vector<std::max_align_t> buffer(size.dls_size / sizeof(std::max_align_t) + 1);
  auto* info = reinterpret_cast<Dl_serinfo*>(buffer.data());
  if (dlinfo(program, RTLD_DI_SERINFOSIZE, info) != 0 || dlinfo(program, RTLD_DI_SERINFO, info) != 0) return {};
  std::vector<std::string> folders;
  for (unsigned i = 0; i < info->dls_cnt; ++i) folders.emplace_back(info->dls_serpath[i].dls_name);
  return folders;
}

Result<void*> open_library() {
  for (const auto& folder : program_search_path()) {
    const std::string path = folder + "/" + kLibrary;
    if (::access(path.c_str(), F_OK) == 0) return platform::open_shared_library(path, "the speech engine");
  }
  return platform::open_shared_library(kLibrary, "the speech engine");
}

Result<SherpaApi> load() {
  // Kept for the life of the process: recognisers made from it may live until the end.
  auto library = open_library();
  if (!library) return Err{library.error()};
  auto api = bind_all(*library);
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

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

Result<SherpaApi> bind_all(void* library) {
  SherpaApi api{};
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
  return platform::load_once(load);
}

}  // namespace tuvo::stt

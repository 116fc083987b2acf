#include "http/curl_library.h"

#include <string>

#include "platform/shared_library.h"

namespace tuvo::http {
namespace {

constexpr const char* kLibrary = "libcurl.so.4";

void bind(void* library, const char* name, auto& entry, std::string& missing) {
  platform::bind_entry(library, std::string("curl_") + name, entry, missing);
}

Result<CurlLibrary> load() {
  // Kept for the life of the process, like libcurl's global state.
  auto library = platform::open_shared_library(kLibrary, "the HTTP library");
  if (!library) return Err{library.error()};
  CurlLibrary api;
  std::string missing;
  bind(*library, "global_init", api.global_init, missing);
  bind(*library, "easy_init", api.easy_init, missing);
  bind(*library, "easy_setopt", api.easy_setopt, missing);
  bind(*library, "easy_getinfo", api.easy_getinfo, missing);
  bind(*library, "easy_strerror", api.easy_strerror, missing);
  bind(*library, "easy_cleanup", api.easy_cleanup, missing);
  bind(*library, "multi_init", api.multi_init, missing);
  bind(*library, "multi_add_handle", api.multi_add_handle, missing);
  bind(*library, "multi_remove_handle", api.multi_remove_handle, missing);
  bind(*library, "multi_perform", api.multi_perform, missing);
  bind(*library, "multi_poll", api.multi_poll, missing);
  bind(*library, "multi_info_read", api.multi_info_read, missing);
  bind(*library, "multi_cleanup", api.multi_cleanup, missing);
  bind(*library, "slist_append", api.slist_append, missing);
  bind(*library, "slist_free_all", api.slist_free_all, missing);
  if (!missing.empty()) return fail("the HTTP library lacks " + missing);
  if (api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return fail("the HTTP library could not set itself up");
  return api;
}

}  // namespace

Result<const CurlLibrary*> load_curl() {
  static const Result<CurlLibrary> loaded = load();
  if (!loaded) return Err{loaded.error()};
  return &*loaded;
}

}  // namespace tuvo::http

/*
 * Opens libcurl at run time and fills a table of function pointers from it. load looks up each
 * entry point, checks the lookups as a whole and then runs the global set-up; load_curl wraps it
 * in load_once, so the first outcome, a failure included, answers later calls too.
 */
#include "http/curl_library.h"

#include <string>

#include "platform/shared_library.h"

namespace tuvo::http {
namespace {

constexpr const char* kWhat = "the HTTP library";
constexpr const char* kLibrary = "libcurl.so.4";

Result<CurlLibrary> load() {
  // Kept for the life of the process, like libcurl's global state.
  auto library = platform::open_shared_library(kLibrary, kWhat);
  if (!library) return Err{library.error()};
  CurlLibrary api;
  platform::EntryBinder bind(*library, "curl_", kWhat);
  bind("global_init", api.global_init);
  bind("easy_init", api.easy_init);
  bind("easy_setopt", api.easy_setopt);
  bind("easy_getinfo", api.easy_getinfo);
  bind("easy_strerror", api.easy_strerror);
  bind("easy_cleanup", api.easy_cleanup);
  bind("multi_init", api.multi_init);
  bind("multi_add_handle", api.multi_add_handle);
  bind("multi_remove_handle", api.multi_remove_handle);
  bind("multi_perform", api.multi_perform);
  bind("multi_poll", api.multi_poll);
  bind("multi_info_read", api.multi_info_read);
  bind("multi_cleanup", api.multi_cleanup);
  bind("slist_append", api.slist_append);
  bind("slist_free_all", api.slist_free_all);
  if (auto bound = bind.bound(); !bound) return Err{bound.error()};
  // This has to follow the check of bound(): global_init is itself one of the looked-up pointers
  // and starts out null.
  if (api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return fail("the HTTP library could not set itself up");
  return api;
}

}  // namespace

Result<const CurlLibrary*> load_curl() {
  return platform::load_once(load);
}

}  // namespace tuvo::http

/*
 * Opens the X input extension's client library at run time and fills a table with the entries the
 * key hook takes from it; if the library does not open or an entry does not bind, the caller gets
 * the error and no table.
 */
#include "platform/xinput_library.h"

#include "platform/shared_library.h"

namespace tuvo::platform {
namespace {

constexpr const char* kWhat = "the X input extension library";
constexpr const char* kLibrary = "libxcb-xinput.so.0";

Result<XInputLibrary> load() {
  auto library = open_shared_library(kLibrary, kWhat);
  if (!library) return Err{library.error()};
  XInputLibrary api;
  EntryBinder bind(*library, "xcb_input_", kWhat);
  bind("id", api.id);
  bind("xi_query_version", api.query_version);
  bind("xi_query_version_reply", api.query_version_reply);
  bind("xi_select_events", api.select_events);
  if (auto bound = bind.bound(); !bound) return Err{bound.error()};
  return api;
}

}  // namespace

Result<const XInputLibrary*> load_xinput() {
  return load_once(load);
}

}  // namespace tuvo::platform

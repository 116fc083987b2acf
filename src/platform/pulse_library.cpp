/*
 * Opens libpulse at run time and fills a PulseLibrary with its entry points, so the rest of the
 * program calls the sound server client through that table. load() does the work and hands back
 * either the whole table or an error, and load_pulse() shares one result among all callers.
 */
#include "platform/pulse_library.h"

#include <string>

#include "platform/shared_library.h"

namespace tuvo::platform {
namespace {

constexpr const char* kWhat = "the sound server's client library";
// The name with the ABI version, which is what runtime packages install; the unversioned name
// usually comes with development packages.
constexpr const char* kLibrary = "libpulse.so.0";

Result<PulseLibrary> load() {
  // Kept for the life of the process: its threads and contexts may live until the end.
  auto library = open_shared_library(kLibrary, kWhat);
  if (!library) return Err{library.error()};
  PulseLibrary api;
  // The names below leave out the "pa_" handed over here.
  EntryBinder bind(*library, "pa_", kWhat);
  // A new entry point needs a member in PulseLibrary and a line here; with the member alone, the
  // pointer stays null and calling it crashes.
  bind("channel_map_init_extend", api.channel_map_init_extend);
  bind("context_connect", api.context_connect);
  bind("context_disconnect", api.context_disconnect);
  bind("context_errno", api.context_errno);
  bind("context_get_server_info", api.context_get_server_info);
  bind("context_get_source_info_list", api.context_get_source_info_list);
  bind("context_get_state", api.context_get_state);
  bind("context_new", api.context_new);
  bind("context_set_state_callback", api.context_set_state_callback);
  bind("context_unref", api.context_unref);
  bind("gettimeofday", api.gettimeofday);
  bind("operation_cancel", api.operation_cancel);
  bind("operation_get_state", api.operation_get_state);
  bind("operation_unref", api.operation_unref);
  bind("sample_format_to_string", api.sample_format_to_string);
  bind("sample_spec_valid", api.sample_spec_valid);
  bind("stream_connect_record", api.stream_connect_record);
  bind("stream_disconnect", api.stream_disconnect);
  bind("stream_drop", api.stream_drop);
  bind("stream_get_state", api.stream_get_state);
  bind("stream_new", api.stream_new);
  bind("stream_peek", api.stream_peek);
  bind("stream_set_moved_callback", api.stream_set_moved_callback);
  bind("stream_set_overflow_callback", api.stream_set_overflow_callback);
  bind("stream_set_read_callback", api.stream_set_read_callback);
  bind("stream_set_state_callback", api.stream_set_state_callback);
  bind("stream_unref", api.stream_unref);
  bind("strerror", api.strerror);
  bind("threaded_mainloop_free", api.threaded_mainloop_free);
  bind("threaded_mainloop_get_api", api.threaded_mainloop_get_api);
  bind("threaded_mainloop_lock", api.threaded_mainloop_lock);
  bind("threaded_mainloop_new", api.threaded_mainloop_new);
  bind("threaded_mainloop_signal", api.threaded_mainloop_signal);
  bind("threaded_mainloop_start", api.threaded_mainloop_start);
  bind("threaded_mainloop_stop", api.threaded_mainloop_stop);
  bind("threaded_mainloop_unlock", api.threaded_mainloop_unlock);
  bind("threaded_mainloop_wait", api.threaded_mainloop_wait);
  bind("timeval_add", api.timeval_add);
  bind("usec_to_bytes", api.usec_to_bytes);
  // Asked once, after the last name, so the lines above need no checks of their own. On an error
  // the partly filled table is discarded.
  if (auto bound = bind.bound(); !bound) return Err{bound.error()};
  return api;
}

}  // namespace

// Cheap enough for lib() to go through it on each use, as load() is not repeated. The pointer
// refers to the shared table, so callers must not free it.
Result<const PulseLibrary*> load_pulse() {
  return load_once(load);
}

}  // namespace tuvo::platform

#pragma once
// libpulse, opened on first use and kept out of the program's global symbol scope: it brings its
// own common library and, through it, libsndfile with half a dozen codecs, and every library in
// that scope lengthens each later symbol lookup (the graphics drivers make tens of thousands
// while the windows open).

#include <pulse/pulseaudio.h>

#include "base/result.h"

namespace tuvo::platform {

// The entry points of libpulse the sound server client takes, each as libpulse declares it.
struct PulseLibrary {
  decltype(&::pa_channel_map_init_extend) channel_map_init_extend = nullptr;
  decltype(&::pa_context_connect) context_connect = nullptr;
  decltype(&::pa_context_disconnect) context_disconnect = nullptr;
  decltype(&::pa_context_errno) context_errno = nullptr;
  decltype(&::pa_context_get_server_info) context_get_server_info = nullptr;
  decltype(&::pa_context_get_source_info_list) context_get_source_info_list = nullptr;
  decltype(&::pa_context_get_state) context_get_state = nullptr;
  decltype(&::pa_context_new) context_new = nullptr;
  decltype(&::pa_context_set_state_callback) context_set_state_callback = nullptr;
  decltype(&::pa_context_unref) context_unref = nullptr;
  decltype(&::pa_gettimeofday) gettimeofday = nullptr;
  decltype(&::pa_operation_cancel) operation_cancel = nullptr;
  decltype(&::pa_operation_get_state) operation_get_state = nullptr;
  decltype(&::pa_operation_unref) operation_unref = nullptr;
  decltype(&::pa_sample_format_to_string) sample_format_to_string = nullptr;
  decltype(&::pa_sample_spec_valid) sample_spec_valid = nullptr;
  decltype(&::pa_stream_connect_record) stream_connect_record = nullptr;
  decltype(&::pa_stream_disconnect) stream_disconnect = nullptr;
  decltype(&::pa_stream_drop) stream_drop = nullptr;
  decltype(&::pa_stream_get_state) stream_get_state = nullptr;
  decltype(&::pa_stream_new) stream_new = nullptr;
  decltype(&::pa_stream_peek) stream_peek = nullptr;
  decltype(&::pa_stream_set_moved_callback) stream_set_moved_callback = nullptr;
  decltype(&::pa_stream_set_overflow_callback) stream_set_overflow_callback = nullptr;
  decltype(&::pa_stream_set_read_callback) stream_set_read_callback = nullptr;
  decltype(&::pa_stream_set_state_callback) stream_set_state_callback = nullptr;
  decltype(&::pa_stream_unref) stream_unref = nullptr;
  decltype(&::pa_strerror) strerror = nullptr;
  decltype(&::pa_threaded_mainloop_free) threaded_mainloop_free = nullptr;
  decltype(&::pa_threaded_mainloop_get_api) threaded_mainloop_get_api = nullptr;
  decltype(&::pa_threaded_mainloop_lock) threaded_mainloop_lock = nullptr;
  decltype(&::pa_threaded_mainloop_new) threaded_mainloop_new = nullptr;
  decltype(&::pa_threaded_mainloop_signal) threaded_mainloop_signal = nullptr;
  decltype(&::pa_threaded_mainloop_start) threaded_mainloop_start = nullptr;
  decltype(&::pa_threaded_mainloop_stop) threaded_mainloop_stop = nullptr;
  decltype(&::pa_threaded_mainloop_unlock) threaded_mainloop_unlock = nullptr;
  decltype(&::pa_threaded_mainloop_wait) threaded_mainloop_wait = nullptr;
  decltype(&::pa_timeval_add) timeval_add = nullptr;
  decltype(&::pa_usec_to_bytes) usec_to_bytes = nullptr;
};

// Opens the library once per process and keeps it; thread-safe, and every call answers what the
// first one found.
Result<const PulseLibrary*> load_pulse();

}  // namespace tuvo::platform

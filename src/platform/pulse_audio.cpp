/*
 * Lists the capture sources of a PulseAudio server and records from one of them. Both jobs build
 * on Connection, which owns a threaded main loop and a context: the calling thread sends a request
 * under the loop's lock and sleeps, and a callback on the loop thread stores the result and
 * signals it. list_sources() connects for a single listing, while a RecordStream keeps its own
 * connection inside Impl for as long as it lives. Errors travel as PulseAudio codes until
 * pulse_text() and category_of_pulse_error() turn them into what callers see.
 */
#include "platform/pulse_audio.h"

#include <mutex>

#include "platform/pulse_library.h"

namespace tuvo::platform::pulse {
namespace {

constexpr const char* kClientName = "Tuvo";
// A server that stops answering must not hold up the caller for ever.
constexpr pa_usec_t kServerDeadline = 3 * PA_USEC_PER_SEC;

// The client library, once a connection found that it loads.
const PulseLibrary& lib() {
  // One dereference takes the pointer out of the Result, the other follows it. The Result is not
  // checked here, so connect() must have found the library before anything else calls lib().
  return **load_pulse();
}

// A threaded main loop with a connected context; all pulse calls happen under its lock.
class Connection {
 public:
  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { close(); }

  // Fails with the server's error code.
  int connect() {
    // Must precede the first lib() call. On failure loop_ and context_ stay null, so close() skips
    // its library calls as well.
    if (!load_pulse()) return PA_ERR_INTERNAL;  // pulse_text names why
    loop_ = lib().threaded_mainloop_new();
    if (loop_ == nullptr) return PA_ERR_INTERNAL;
    context_ = lib().context_new(lib().threaded_mainloop_get_api(loop_), kClientName);
    if (context_ == nullptr) return PA_ERR_INTERNAL;
    lib().context_set_state_callback(context_, &Connection::on_context_state, this);
    if (lib().context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
      return lib().context_errno(context_);
    // No loop thread exists before this call, which is why the setup above runs without the lock.
    if (lib().threaded_mainloop_start(loop_) < 0) return PA_ERR_INTERNAL;
    lib().threaded_mainloop_lock(loop_);
    arm_deadline();
    int result = 0;
    // The state is read before the first wait: the loop thread may have finished connecting before
    // the lock was taken, and its signal would then be long gone.
    for (;;) {
      auto state = lib().context_get_state(context_);
      if (state == PA_CONTEXT_READY) break;
      if (!PA_CONTEXT_IS_GOOD(state)) {
        int error = lib().context_errno(context_);
        // Callers take 0 as success, so a dead context that carries no error code still has to
        // yield a non-zero one.
        result = error == 0 ? PA_ERR_CONNECTIONREFUSED : error;
        break;
      }
      if (deadline_passed_) {
        result = PA_ERR_TIMEOUT;
        break;
      }
      // Gives up the lock while asleep and holds it again on return, so the loop thread can run
      // its callbacks meanwhile.
      lib().threaded_mainloop_wait(loop_);
    }
    disarm_deadline();
    lib().threaded_mainloop_unlock(loop_);
    return result;
  }

  // Under the loop's lock: after kServerDeadline the waits below give up.
  void arm_deadline() {
    deadline_passed_ = false;
    timeval when{};
    lib().timeval_add(lib().gettimeofday(&when), kServerDeadline);
    pa_mainloop_api* api = lib().threaded_mainloop_get_api(loop_);
    // The timer fires on the loop thread, which holds the lock while it dispatches, so a plain
    // bool is enough. The signal is what wakes the sleeping caller; without it a silent server
    // would leave the flag unseen.
    deadline_ = api->time_new(
        api, &when,
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* self) {
          auto* connection = static_cast<Connection*>(self);
          connection->deadline_passed_ = true;
          lib().threaded_mainloop_signal(connection->loop_, 0);
        },
        this);
  }
  // Leaves deadline_passed_ as it is; the next arm_deadline() clears it.
  void disarm_deadline() {
    if (deadline_ == nullptr) return;
    pa_mainloop_api* api = lib().threaded_mainloop_get_api(loop_);
    api->time_free(deadline_);
    deadline_ = nullptr;
  }
  [[nodiscard]] bool deadline_passed() const { return deadline_passed_; }

  // Call it without the lock: stopping joins the loop thread, which needs the lock to finish. Once
  // that thread is gone, the context can be taken down without locking. The pointers are cleared,
  // so a second call, such as the destructor's after Impl closed the connection, does nothing.
  void close() {
    if (loop_ != nullptr) lib().threaded_mainloop_stop(loop_);
    if (context_ != nullptr) {
      lib().context_set_state_callback(context_, nullptr, nullptr);
      lib().context_disconnect(context_);
      lib().context_unref(context_);
      context_ = nullptr;
    }
    if (loop_ != nullptr) {
      lib().threaded_mainloop_free(loop_);
      loop_ = nullptr;
    }
  }

  // Waits under the loop's lock until the operation is done (its callback must signal) or the
  // server's deadline passed; false when it is not done.
  bool wait_for(pa_operation* operation) {
    if (operation == nullptr) return false;
    arm_deadline();
    while (lib().operation_get_state(operation) == PA_OPERATION_RUNNING && !deadline_passed_) {
      lib().threaded_mainloop_wait(loop_);
    }
    bool done = lib().operation_get_state(operation) == PA_OPERATION_DONE;
    // A cancelled operation no longer runs its callback. That matters because the callback's data
    // lives on the stack of list_sources(), while the loop thread keeps running until the
    // connection closes.
    if (!done) lib().operation_cancel(operation);
    lib().operation_unref(operation);
    disarm_deadline();
    return done;
  }

  pa_threaded_mainloop* loop() const { return loop_; }
  pa_context* context() const { return context_; }

  // Set it before connect(), since the loop thread may read it as soon as it starts. Left empty,
  // as in list_sources(), a failure merely wakes the waiting caller.
  std::function<void(int)> on_failure;  // runs on the loop thread when the context fails

 private:
  static void on_context_state(pa_context* context, void* self) {
    auto* connection = static_cast<Connection*>(self);
    auto state = lib().context_get_state(context);
    if (state == PA_CONTEXT_FAILED && connection->on_failure) connection->on_failure(lib().context_errno(context));
    lib().threaded_mainloop_signal(connection->loop_, 0);
  }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_time_event* deadline_ = nullptr;
  bool deadline_passed_ = false;  // under the loop's lock
};

// What the listing callbacks get as user data. It owns neither object; both must outlive the
// operation.
struct ListingContext {
  Connection* connection;
  Sources* out;
};

// Works without the library too: when loading failed, the loader's own message replaces the code's
// text, so PA_ERR_INTERNAL from connect() ends up explaining what could not be loaded.
std::string pulse_text(int code) {
  auto library = load_pulse();
  if (!library) return library.error();
  const char* text = (*library)->strerror(code);
  return text != nullptr ? text : "unknown error";
}

}  // namespace

// The switch has no default, so compilers can warn about an enumerator left out; the last return
// serves values outside the enum.
std::string_view category_name(StreamErrorCategory category) {
  switch (category) {
    case StreamErrorCategory::Rerouted: return "Rerouted";
    case StreamErrorCategory::RealtimeRefused: return "RealtimeRefused";
    case StreamErrorCategory::Xrun: return "Xrun";
    case StreamErrorCategory::DeviceUnavailable: return "DeviceUnavailable";
    case StreamErrorCategory::ConfigInvalidated: return "ConfigInvalidated";
    case StreamErrorCategory::PermissionDenied: return "PermissionDenied";
    case StreamErrorCategory::DeviceBusy: return "DeviceBusy";
    case StreamErrorCategory::HostUnavailable: return "HostUnavailable";
    case StreamErrorCategory::InvalidInput: return "InvalidInput";
    case StreamErrorCategory::Unsupported: return "Unsupported";
    case StreamErrorCategory::Backend: return "Backend";
  }
  return "Backend";
}

// Codes without a case of their own fall to Backend, among them PA_ERR_TIMEOUT, the code for a
// missed deadline, and PA_ERR_INTERNAL.
StreamErrorCategory category_of_pulse_error(int code) {
  switch (code) {
    case PA_ERR_KILLED:
    case PA_ERR_CONNECTIONTERMINATED:
    case PA_ERR_NOENTITY: return StreamErrorCategory::DeviceUnavailable;
    case PA_ERR_ACCESS:
    case PA_ERR_AUTHKEY: return StreamErrorCategory::PermissionDenied;
    case PA_ERR_BUSY:
    case PA_ERR_EXIST: return StreamErrorCategory::DeviceBusy;
    case PA_ERR_CONNECTIONREFUSED:
    case PA_ERR_INVALIDSERVER: return StreamErrorCategory::HostUnavailable;
    case PA_ERR_INVALID: return StreamErrorCategory::InvalidInput;
    case PA_ERR_NOTSUPPORTED:
    case PA_ERR_NOTIMPLEMENTED:
    case PA_ERR_VERSION: return StreamErrorCategory::Unsupported;
    default: return StreamErrorCategory::Backend;
  }
}

namespace {

void on_server_info(pa_context* /*context*/, const pa_server_info* info, void* data) {
  auto* listing = static_cast<ListingContext*>(data);
  if (info != nullptr && info->default_source_name != nullptr) listing->out->default_id = info->default_source_name;
  lib().threaded_mainloop_signal(listing->connection->loop(), 0);
}

// Called once per source with eol 0, then once more with a non-zero eol and no source. Only that
// last call signals, so the waiter wakes to a finished list. A source with a valid monitor_of_sink
// index merely replays an output and is skipped.
void on_source_info(pa_context* /*context*/, const pa_source_info* info, int eol, void* data) {
  auto* listing = static_cast<ListingContext*>(data);
  if (eol == 0 && info != nullptr && info->monitor_of_sink == PA_INVALID_INDEX) {
    Source source;
    source.id = info->name != nullptr ? info->name : "";
    source.name = info->description != nullptr ? info->description : source.id;
    source.spec.rate = info->sample_spec.rate;
    source.spec.channels = info->sample_spec.channels;
    const char* format = lib().sample_format_to_string(info->sample_spec.format);
    source.spec.format = format != nullptr ? format : "invalid";
    source.spec.valid = lib().sample_spec_valid(&info->sample_spec) != 0;
    listing->out->sources.push_back(std::move(source));
  }
  if (eol != 0) lib().threaded_mainloop_signal(listing->connection->loop(), 0);
}

}  // namespace

Result<Sources> list_sources() {
  Connection connection;
  if (int error = connection.connect(); error != 0) return fail(pulse_text(error));
  Sources out;
  ListingContext listing{&connection, &out};
  lib().threaded_mainloop_lock(connection.loop());
  // The requests run one after the other, each with a deadline of its own, and the second is not
  // sent when the first fails.
  bool answered =
      connection.wait_for(lib().context_get_server_info(connection.context(), on_server_info, &listing)) &&
      connection.wait_for(lib().context_get_source_info_list(connection.context(), on_source_info, &listing));
  lib().threaded_mainloop_unlock(connection.loop());
  if (!answered) return fail(pulse_text(PA_ERR_TIMEOUT));
  // A default that is a monitor, or gone, is no default.
  if (out.default_id) {
    bool present = false;
    for (const auto& source : out.sources) present = present || source.id == *out.default_id;
    if (!present) out.default_id.reset();
  }
  return out;
}

struct RecordStream::Impl {
  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  // Handlers are removed under the lock before disconnecting, so the disconnect itself cannot call
  // back into this object. The lock is released before close(), which joins the loop thread. For
  // the same reason a handler must not destroy its own stream: the loop thread cannot join itself.
  ~Impl() {
    auto* loop = connection.loop();
    if (loop != nullptr && stream != nullptr) {
      lib().threaded_mainloop_lock(loop);
      lib().stream_set_state_callback(stream, nullptr, nullptr);
      lib().stream_set_read_callback(stream, nullptr, nullptr);
      lib().stream_set_moved_callback(stream, nullptr, nullptr);
      lib().stream_set_overflow_callback(stream, nullptr, nullptr);
      lib().stream_disconnect(stream);
      lib().stream_unref(stream);
      stream = nullptr;
      lib().threaded_mainloop_unlock(loop);
    }
    connection.close();  // joins the loop thread: no handler runs after this
  }

  Connection connection;
  pa_stream* stream = nullptr;
  DataHandler on_data;
  ErrorHandler on_error;
  // A lost server can show up both as a failed context and as a failed stream; whichever callback
  // comes first sets this, and the other stays quiet.
  bool failed_reported = false;
  bool ready = false;  // failures before this are the opener's answer

  void report(const StreamError& error) {
    if (on_error) on_error(error);
  }

  // Signals on every state change, not just failures, because open() sleeps until the stream
  // becomes ready.
  static void on_state(pa_stream* stream, void* self) {
    auto* impl = static_cast<Impl*>(self);
    if (lib().stream_get_state(stream) == PA_STREAM_FAILED && impl->ready && !impl->failed_reported) {
      impl->failed_reported = true;
      int code = lib().context_errno(impl->connection.context());
      impl->report({category_of_pulse_error(code), pulse_text(code)});
    }
    lib().threaded_mainloop_signal(impl->connection.loop(), 0);
  }

  static void on_read(pa_stream* stream, size_t /*bytes*/, void* self) {
    auto* impl = static_cast<Impl*>(self);
    for (;;) {
      const void* data = nullptr;
      size_t length = 0;
      // Length 0 means the buffer is empty, and then there is nothing to drop. Null data with a
      // length is a gap in the recording: it is not passed on, but must still be dropped to reach
      // what follows.
      if (lib().stream_peek(stream, &data, &length) < 0 || length == 0) return;
      if (data != nullptr && impl->on_data) {
        // The span points into the library's buffer and ends with the drop below, so the handler
        // must copy what it keeps. A fragment of 7680 bytes gives 1920 floats, or 960 stereo
        // frames.
        impl->on_data(std::span<const float>(static_cast<const float*>(data), length / sizeof(float)));
      }
      lib().stream_drop(stream);
    }
  }

  // Moves and overruns leave failed_reported alone: they may be reported repeatedly, and a real
  // failure can still follow.
  static void on_moved(pa_stream*, void* self) {
    static_cast<Impl*>(self)->report({StreamErrorCategory::Rerouted, "the stream was moved to another source"});
  }
  static void on_overflow(pa_stream*, void* self) {
    static_cast<Impl*>(self)->report({StreamErrorCategory::Xrun, "buffer overrun"});
  }
};

RecordStream::RecordStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Defined here because unique_ptr needs the complete Impl to delete it.
RecordStream::~RecordStream() = default;

Result<std::unique_ptr<RecordStream>, StreamError> RecordStream::open(const std::string& source_id, uint32_t rate,
                                                                      uint32_t channels, DataHandler on_data,
                                                                      ErrorHandler on_error) {
  auto impl = std::make_unique<Impl>();
  impl->on_data = std::move(on_data);
  impl->on_error = std::move(on_error);
  // Callbacks keep this address. It stays valid when the unique_ptr is moved into the
  // RecordStream, as the Impl itself does not move.
  Impl* raw = impl.get();
  impl->connection.on_failure = [raw](int code) {
    if (raw->ready && !raw->failed_reported) {
      raw->failed_reported = true;
      raw->report({category_of_pulse_error(code), pulse_text(code)});
    }
  };
  if (int error = impl->connection.connect(); error != 0) {
    return Err{StreamError{category_of_pulse_error(error), pulse_text(error)}};
  }

  pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, rate, static_cast<uint8_t>(channels)};
  if (lib().sample_spec_valid(&spec) == 0) {
    return Err{StreamError{StreamErrorCategory::Unsupported, "the source's sample format cannot be recorded"}};
  }
  pa_channel_map map;
  // Channel counts without a standard layout get the nearest smaller one, filled up with auxiliary
  // channels.
  lib().channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);

  auto* loop = impl->connection.loop();
  // Each early return below unlocks first, because dropping impl joins the loop thread.
  lib().threaded_mainloop_lock(loop);
  impl->stream = lib().stream_new(impl->connection.context(), "Tuvo recording", &spec, &map);
  if (impl->stream == nullptr) {
    int code = lib().context_errno(impl->connection.context());
    lib().threaded_mainloop_unlock(loop);
    return Err{StreamError{category_of_pulse_error(code), pulse_text(code)}};
  }
  lib().stream_set_state_callback(impl->stream, &Impl::on_state, raw);
  lib().stream_set_read_callback(impl->stream, &Impl::on_read, raw);
  lib().stream_set_moved_callback(impl->stream, &Impl::on_moved, raw);
  lib().stream_set_overflow_callback(impl->stream, &Impl::on_overflow, raw);

  // About 20 ms per fragment; a stream whose source goes away fails instead of moving.
  pa_buffer_attr attr{};
  // The value -1 leaves a field to the server. For 48000 Hz stereo, fragsize is 48000 * 2 * 4
  // bytes * 0.02 s = 7680 bytes.
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.tlength = static_cast<uint32_t>(-1);
  attr.prebuf = static_cast<uint32_t>(-1);
  attr.minreq = static_cast<uint32_t>(-1);
  attr.fragsize = static_cast<uint32_t>(lib().usec_to_bytes(20000, &spec));
  auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
  // A null name asks for the server's default source.
  if (lib().stream_connect_record(impl->stream, source_id.empty() ? nullptr : source_id.c_str(), &attr, flags) < 0) {
    int code = lib().context_errno(impl->connection.context());
    lib().threaded_mainloop_unlock(loop);
    return Err{StreamError{category_of_pulse_error(code), pulse_text(code)}};
  }
  impl->connection.arm_deadline();
  for (;;) {
    auto state = lib().stream_get_state(impl->stream);
    if (state == PA_STREAM_READY) {
      // Set under the lock, so later failures go to on_error instead of the return value. Data
      // does not wait for this flag: on_data may run before open() returns.
      impl->ready = true;
      break;
    }
    int code = 0;
    if (!PA_STREAM_IS_GOOD(state)) code = lib().context_errno(impl->connection.context());
    // The stream's own error takes precedence over the timeout.
    if (code == 0 && impl->connection.deadline_passed()) code = PA_ERR_TIMEOUT;
    if (code != 0 || !PA_STREAM_IS_GOOD(state)) {
      impl->failed_reported = true;
      impl->connection.disarm_deadline();
      lib().threaded_mainloop_unlock(loop);
      return Err{StreamError{category_of_pulse_error(code), pulse_text(code)}};
    }
    lib().threaded_mainloop_wait(loop);
  }
  impl->connection.disarm_deadline();
  lib().threaded_mainloop_unlock(loop);
  // The constructor is private, out of make_unique's reach.
  return std::unique_ptr<RecordStream>(new RecordStream(std::move(impl)));
}

}  // namespace tuvo::platform::pulse

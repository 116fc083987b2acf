#pragma once
// The audio-device layer on the PulseAudio client API (PipeWire serves it too): capture sources
// without monitors in the server's order, the default source, and record streams that always
// deliver interleaved 32-bit float samples at the source's own rate and channel count.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

namespace tuvo::platform::pulse {

struct SourceSpec {
  uint32_t rate = 0;
  uint32_t channels = 0;
  std::string format;  // the source's own sample format, as the server names it ("float32le", "s16le", ...)
  bool valid = false;  // a spec the server can convert to float samples
};

struct Source {
  std::string id;    // the server's name of the source, used to open it
  std::string name;  // the description shown to the user
  SourceSpec spec;
};

struct Sources {
  std::vector<Source> sources;  // monitors left out, in the server's order
  std::optional<std::string> default_id;
};

// Fails with the server's description when it cannot be reached.
Result<Sources> list_sources();

enum class StreamErrorCategory {
  Rerouted,           // moved to another source
  RealtimeRefused,    // real-time scheduling refused
  Xrun,               // buffer overrun or underrun
  DeviceUnavailable,  // the source or the server went away
  ConfigInvalidated,  // the stream's configuration no longer holds
  PermissionDenied,
  DeviceBusy,
  HostUnavailable,  // no server to talk to
  InvalidInput,
  Unsupported,
  Backend,  // anything else the server reports
};

struct StreamError {
  StreamErrorCategory category = StreamErrorCategory::Backend;
  std::string text;
};

std::string_view category_name(StreamErrorCategory category);

// Maps a PulseAudio error code (PA_ERR_*) to a category.
StreamErrorCategory category_of_pulse_error(int code);

using DataHandler = std::function<void(std::span<const float> interleaved)>;
using ErrorHandler = std::function<void(const StreamError& error)>;

// A running record stream. The handlers run on the layer's own thread; destroying the stream
// stops it, and no handler runs after the destructor returns.
class RecordStream {
 public:
  static Result<std::unique_ptr<RecordStream>, StreamError> open(const std::string& source_id, uint32_t rate,
                                                                 uint32_t channels, DataHandler on_data,
                                                                 ErrorHandler on_error);
  ~RecordStream();
  RecordStream(const RecordStream&) = delete;
  RecordStream& operator=(const RecordStream&) = delete;

  struct Impl;

 private:
  explicit RecordStream(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tuvo::platform::pulse

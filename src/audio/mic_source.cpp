/*
 * Records from a PulseAudio source on a capture thread that owns the stream for its whole life.
 * The stream's handler mixes, resamples and chunks samples into the queue, while the thread only
 * waits for the stop signal. On stop it closes the stream and flushes what is left. The starter
 * learns through a promise whether opening worked, and CaptureState's mutex keeps handler and
 * flush apart.
 */
#include "audio/mic_source.h"

#include <pthread.h>

#include <system_error>

#include "base/format.h"
#include "shell/log.h"

namespace tuvo::audio {
namespace {

constexpr std::string_view kTarget = "app_lib::audio::mic";
namespace pulse = platform::pulse;

struct OpenedMicrophone {
  std::unique_ptr<pulse::RecordStream> stream;
  std::shared_ptr<CaptureState> state;
};

AudioError resampler_error(const std::string& text) {
  return {AudioErrorKind::UnsupportedFormat, format("resampler: {}", text)};
}

// Drops the resampler's leading delay from its output and cuts the rest into chunks.
void pass_on_resampled(CaptureState& state, std::vector<float> out, AudioQueue& queue) {
  // The delay may span several outputs. With 500 frames to drop and outputs of 320, the first is
  // dropped whole, leaving 180, and the second passes on its last 140.
  size_t drop = std::min(state.frames_to_drop, out.size());
  state.frames_to_drop -= drop;
  for (auto& chunk : state.rechunker.push(std::span<const float>(out).subspan(drop))) {
    queue.push(AudioChunk{std::move(chunk)});
  }
}

// Falls back to the default source when the named one is absent. Returns nothing when listing
// fails, or when there is no default or its id is not in the list.
std::optional<pulse::Source> choose_source(const std::optional<std::string>& device_name) {
  auto sources = pulse::list_sources();
  if (device_name) {
    if (sources) {
      for (const auto& source : sources->sources) {
        if (source.name == *device_name) return source;
      }
    }
    log::info(kTarget, "the chosen microphone is not connected; using the default one");
  }
  if (!sources || !sources->default_id) return std::nullopt;
  for (const auto& source : sources->sources) {
    if (source.id == *sources->default_id) return source;
  }
  return std::nullopt;
}

Result<OpenedMicrophone, AudioError> open_microphone(const std::shared_ptr<AudioQueue>& queue,
                                                     const std::optional<std::string>& device_name) {
  auto source = choose_source(device_name);
  if (!source) return Err{AudioError{AudioErrorKind::NoDevice, "No microphone was found. Connect one and try again."}};
  // Checked before the rate and channel count are used to build the state and open the stream.
  if (!source->spec.valid || source->spec.rate == 0 || source->spec.channels == 0) {
    return Err{AudioError{AudioErrorKind::NoDevice, "No usable microphone: Audio format is not linear PCM"}};
  }
  auto rate = static_cast<int>(source->spec.rate);
  auto made = make_capture_state(rate, source->spec.channels);
  if (!made) return Err{made.error()};
  std::shared_ptr<CaptureState> state = std::move(*made);
  log::info(kTarget, "microphone opened: {} Hz, {} channel(s), {}", rate, source->spec.channels, "F32");

  // The handlers hold shared ownership of the state and queue, so both stay alive as long as the
  // stream can call them.
  auto stream = pulse::RecordStream::open(
      source->id, source->spec.rate, source->spec.channels,
      [state, queue](std::span<const float> interleaved) { on_input_data(*state, interleaved, *queue); },
      [queue](const pulse::StreamError& error) { on_stream_error(*queue, error); });
  if (!stream) {
    // An error that map_stream_error treats as harmless while running still means that opening
    // failed, so it is reported as Other.
    auto mapped = map_stream_error(stream.error());
    if (mapped) return Err{*mapped};
    return Err{AudioError{AudioErrorKind::Other, stream.error().text}};
  }
  return OpenedMicrophone{std::move(*stream), state};
}

// Runs on the capture thread. It sets the report exactly once, before waiting, because start()
// blocks on it.
void run_capture(std::promise<AudioStatus> report, const std::shared_future<void>& stop,
                 const std::optional<std::string>& device, const std::shared_ptr<AudioQueue>& queue) {
  // Linux limits a thread name to 15 characters plus the terminator.
  pthread_setname_np(pthread_self(), "tuvo-mic");
  auto opened = open_microphone(queue, device);
  if (!opened) {
    report.set_value(Err{opened.error()});
    return;
  }
  report.set_value({});
  stop.wait();  // a signal, or the sending end gone
  // The stream must go before the flush: the flush sends the final short chunk, and later data
  // would land behind it.
  opened->stream.reset();
  flush_capture(*opened->state, *queue);
}

}  // namespace

// At 16 kHz no resampler is made, and input_chunk and frames_to_drop stay 0 and unused.
Result<std::unique_ptr<CaptureState>, AudioError> make_capture_state(int rate, size_t channels) {
  auto state = std::make_unique<CaptureState>();
  state->channels = channels;
  if (rate != kTargetRate) {
    auto resampler = Resampler::create(rate, kTargetRate);
    if (!resampler) return Err{resampler_error(resampler.error())};
    state->resampler = std::move(*resampler);
    state->input_chunk = resampler_input_chunk(rate);
    state->frames_to_drop = state->resampler->delay();
  }
  return state;
}

void on_input_data(CaptureState& state, std::span<const float> interleaved, AudioQueue& queue) {
  std::lock_guard lock(state.mutex);
  std::vector<float> mono = mix_to_mono(interleaved, state.channels);
  // Without a resampler, samples go straight to the rechunker, and pending stays empty.
  if (!state.resampler) {
    for (auto& chunk : state.rechunker.push(mono)) queue.push(AudioChunk{std::move(chunk)});
    return;
  }
  state.pending.insert(state.pending.end(), mono.begin(), mono.end());
  size_t at = 0;
  // At 48,000 Hz a piece is 960 frames, so 2,000 pending frames give two pieces and leave 80 for
  // the next call.
  while (state.pending.size() - at >= state.input_chunk) {
    auto out = state.resampler->process(std::span<const float>(state.pending).subspan(at, state.input_chunk));
    at += state.input_chunk;
    if (!out) {
      // The piece that failed is removed as well, so it is not fed again.
      state.pending.erase(state.pending.begin(), state.pending.begin() + static_cast<std::ptrdiff_t>(at));
      queue.push(resampler_error(out.error()));
      return;
    }
    pass_on_resampled(state, std::move(*out), queue);
  }
  // Erasing once after the loop moves the leftover samples once instead of once per piece.
  state.pending.erase(state.pending.begin(), state.pending.begin() + static_cast<std::ptrdiff_t>(at));
}

// Order matters: the pending samples go in first, then the converter is drained, and only then is
// the short rest taken. A resampler error is queued, but the samples already cut still follow it.
void flush_capture(CaptureState& state, AudioQueue& queue) {
  std::lock_guard lock(state.mutex);
  if (state.resampler) {
    // The converter is drained rather than fed padding, so the recording ends where the input did.
    auto out = state.resampler->process(state.pending);
    state.pending.clear();
    if (!out) {
      queue.push(resampler_error(out.error()));
    } else {
      pass_on_resampled(state, std::move(*out), queue);
      auto tail = state.resampler->drain();
      if (!tail) {
        queue.push(resampler_error(tail.error()));
      } else {
        pass_on_resampled(state, std::move(*tail), queue);
      }
    }
  }
  auto rest = state.rechunker.take_rest();
  if (!rest.empty()) queue.push(AudioChunk{std::move(rest)});
}

// Decides whether a stream error ends the recording: an error that is returned gets queued by
// on_stream_error, and the session pump stops on it.
std::optional<AudioError> map_stream_error(const pulse::StreamError& error) {
  using C = pulse::StreamErrorCategory;
  switch (error.category) {
    case C::Rerouted:
    case C::RealtimeRefused:
    case C::Xrun:
      log::debug(kTarget, "non-fatal audio stream event: {}", pulse::category_name(error.category));
      return std::nullopt;
    case C::DeviceUnavailable:
    case C::ConfigInvalidated:
      return AudioError{AudioErrorKind::DeviceLost, "The microphone was disconnected or stopped working."};
    case C::PermissionDenied:
      return AudioError{AudioErrorKind::PermissionDenied, "The system denied access to the microphone."};
    default: break;
  }
  std::string text = error.text.empty() ? std::string(pulse::category_name(error.category)) : error.text;
  return AudioError{AudioErrorKind::Other, format("Audio error: {}", text)};
}

void on_stream_error(AudioQueue& queue, const pulse::StreamError& error) {
  if (auto mapped = map_stream_error(error)) queue.push(std::move(*mapped));
}

MicSource::~MicSource() {
  // This was the last owner of the promise, so destroying it makes the shared future ready and
  // wakes the thread. The detached thread keeps its own reference to the queue and may still push
  // its last samples there.
  stop_signal_.reset();  // the capture thread sees its stop channel gone
  if (capture_thread_.joinable()) capture_thread_.detach();
}

// Blocks until the capture thread reports or the timeout passes. The members are set only on
// success, so a failed start leaves the source ready for another attempt.
AudioStatus MicSource::start(std::shared_ptr<AudioQueue> capture_queue) {
  // A source that is already running reports success and ignores the new queue.
  if (capture_thread_.joinable()) return {};
  std::promise<AudioStatus> report;
  auto answer = report.get_future();
  auto stop_signal = std::make_shared<std::promise<void>>();
  std::shared_future<void> stop = stop_signal->get_future().share();
  std::thread thread;
  try {
    thread = std::thread(run_capture, std::move(report), stop, device_name_, std::move(capture_queue));
  } catch (const std::system_error& e) {
    return Err{AudioError{AudioErrorKind::Other, format("thread: {}", e.what())}};
  }
  if (answer.wait_for(kMicStartTimeout) == std::future_status::ready) {
    AudioStatus status = [&]() -> AudioStatus {
      try {
        // A promise destroyed without a value also makes the future ready, and get() then throws.
        return answer.get();
      } catch (const std::future_error&) {
        return Err{AudioError{AudioErrorKind::Other, "The microphone did not start in time."}};
      }
    }();
    if (status) {
      stop_signal_ = std::move(stop_signal);
      capture_thread_ = std::move(thread);
      return {};
    }
    // The thread returns right after reporting a failure, so this join is short.
    thread.join();
    return status;
  }
  // Returning destroys the local stop_signal, its only owner, and that is what ends the late
  // thread.
  thread.detach();  // it finishes opening, finds its stop channel gone and cleans up
  return Err{AudioError{AudioErrorKind::Other, "The microphone did not start in time."}};
}

// The join waits for the flush, so the last chunk has been pushed when this returns. A second call
// finds neither signal nor thread and does nothing.
void MicSource::stop() {
  if (auto signal = std::move(stop_signal_)) signal->set_value();
  if (capture_thread_.joinable()) capture_thread_.join();
}

}  // namespace tuvo::audio

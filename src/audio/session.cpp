/*
 * Runs a recording session: a pump thread takes messages from the source's capture queue, appends
 * samples to the shared recording, reports levels and warnings, and broadcasts to subscribers. The
 * session mutex guards which session is current, while the recording has its own mutex, so samples
 * can be taken while the pump runs. Functions ending in _locked expect the caller to hold the
 * session mutex.
 */
#include "audio/session.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include "audio/levels.h"
#include "base/format.h"
#include "shell/log.h"

namespace tuvo::audio {
namespace {

constexpr std::string_view kTarget = "app_lib::audio::session";

void name_this_thread(const char* name) {
  pthread_setname_np(pthread_self(), name);
}

}  // namespace

AudioState::AudioState() : recording(std::make_shared<Recording>()) {}

AudioState::~AudioState() {
  // Joins the pump before the state's members are destroyed.
  stop_audio_session(*this);
}

std::shared_ptr<AudioState> make_audio_state() {
  return std::make_shared<AudioState>();
}

void run_audio_session(const PumpOptions& options) {
  LevelMeter meter;
  SilenceWatch watch(options.silence_watch);
  uint64_t levels_sent = 0;
  for (;;) {
    auto message = options.capture->pop();
    if (!message) {
      // The flag is looked at only when pop yields nothing, so messages queued before the stop are
      // still handled.
      if (options.stop->load()) {
        options.subscribers->broadcast(AudioEnd{});
        break;
      }
      continue;
    }
    if (auto* chunk = std::get_if<AudioChunk>(&*message)) {
      {
        // Held only for the append, so event handlers and subscribers run without this lock.
        std::lock_guard lock(options.recording->mutex);
        options.recording->samples.insert(options.recording->samples.end(), chunk->samples.begin(),
                                          chunk->samples.end());
      }
      for (float rms : meter.feed(chunk->samples)) {
        options.events->level(rms);
        ++levels_sent;
      }
      if (auto warning = watch.feed(chunk->samples)) options.events->error(*warning);
      options.subscribers->broadcast(*message);
      continue;
    }
    if (auto* error = std::get_if<AudioError>(&*message)) {
      // An error is the last message subscribers get; no AudioEnd follows it.
      options.events->error(*error);
      options.subscribers->broadcast(*message);
      break;
    }
    options.subscribers->broadcast(AudioEnd{});
    break;
  }
  // Skips the lock and the count when the line would not be logged.
  if (log::max_level() >= log::Level::Info) {
    size_t recorded = 0;
    {
      std::lock_guard lock(options.recording->mutex);
      recorded = options.recording->samples.size();
    }
    log::info(kTarget, "audio session ended: {} samples recorded, {} level updates, {} chunks dropped", recorded,
              levels_sent, options.capture->dropped());
  }
}

void stop_audio_session_locked(AudioState& state) {
  std::unique_ptr<AudioSession> session = std::move(state.session);
  if (!session) return;
  // The source stops first, so its last chunks are queued before the flag is set. The other way
  // round, the pump could find the queue empty and end without them.
  session->source->stop();
  session->stop->store(true);
  if (session->thread.joinable()) session->thread.join();
}

// Takes the session mutex itself, so it must not be called by a thread that already holds it.
void stop_audio_session(AudioState& state) {
  std::lock_guard lock(state.session_mutex);
  stop_audio_session_locked(state);
}

AudioStatus start_audio_session_locked(AudioState& state, std::unique_ptr<AudioSource> source,
                                       std::shared_ptr<AudioEvents> events, bool silence_watch) {
  auto capture = make_audio_queue(kCaptureQueueCapacity);
  // A source that fails to start leaves the state untouched.
  if (auto started = source->start(capture); !started) return started;

  auto session = std::make_unique<AudioSession>();
  session->subscribers = std::make_shared<AudioSubscribers>();
  session->stop = std::make_shared<std::atomic<bool>>(false);
  PumpOptions options{capture, state.recording, std::move(events), session->subscribers, session->stop, silence_watch};
  try {
    // The options are copied into the thread, whose shared pointers keep the queue, recording and
    // subscribers alive while it runs.
    session->thread = std::thread([options] {
      name_this_thread("tuvo-audio-session");
      run_audio_session(options);
    });
  } catch (const std::system_error& e) {
    source.reset();  // a running source finishes by itself
    return Err{AudioError{AudioErrorKind::Other, format("session thread: {}", e.what())}};
  }
  session->source = std::move(source);
  // Stored only once both source and pump run, so a session in the state is one that started. The
  // caller must have stopped the previous one.
  state.session = std::move(session);
  return {};
}

// A subscriber receives only what is broadcast after it is added; earlier samples are in the
// recording.
std::optional<AudioSubscription> subscribe_to_session(AudioState& state, size_t capacity) {
  std::lock_guard lock(state.session_mutex);
  if (!state.session) return std::nullopt;
  AudioSubscription subscription{make_audio_queue(capacity), state.session->subscribers};
  subscription.list->add(subscription.queue);
  return subscription;
}

std::vector<float> take_recording(Recording& recording) {
  std::lock_guard lock(recording.mutex);
  std::vector<float> taken;
  // The swap empties the recording without copying, and a running pump goes on appending from
  // zero.
  taken.swap(recording.samples);
  return taken;
}

}  // namespace tuvo::audio

/*
 * Starts and stops the thread behind the live transcript and keeps the loaded model between runs.
 * start_stt subscribes to the recording, gets the model, ends the previous worker and then starts
 * a new one; stop_stt only does the ending. worker_mutex and recognizer_mutex are held just to
 * read or swap a pointer, while start_mutex covers a whole start.
 */
#include "stt/stt_state.h"

#include <pthread.h>

#include <system_error>

#include "base/format.h"
#include "models/install.h"
#include "shell/log.h"

namespace tuvo::stt {
namespace {

// Moving the worker out under the lock lets the caller join without holding it. A second caller
// finds null and has nothing to end.
std::unique_ptr<SttWorker> take_worker(SttState& stt) {
  std::lock_guard lock(stt.worker_mutex);
  return std::move(stt.worker);
}

void end_worker(std::unique_ptr<SttWorker> worker) {
  if (!worker) return;
  // The flag must be set before the join, or the join would wait until the recording ends by
  // itself.
  worker->stop->store(true);
  if (worker->thread.joinable()) worker->thread.join();
}

Result<std::shared_ptr<StreamRecognizer>> get_recognizer(SttState& stt) {
  {
    // The lock is dropped before the slow load; start_mutex, held by start_stt, keeps two loads
    // from running at once. A failed load stores nothing, so the next start tries again.
    std::lock_guard lock(stt.recognizer_mutex);
    if (stt.recognizer) return stt.recognizer;
  }
  auto models_dir = models::resolve_models_dir();
  if (!models_dir) return Err{models_dir.error()};
  auto id = choose_installed_model(*models_dir, kStreamModelIds);
  if (!id) return fail("The speech recognition model is not installed yet.");
  Result<std::shared_ptr<StreamRecognizer>> loaded = fail("");
  try {
    loaded = load_online_recognizer(*models_dir / std::string(*id));
  } catch (const std::exception& e) {
    return fail(format("model loading failed: {}", e.what()));
  }
  if (!loaded) return loaded;
  std::lock_guard lock(stt.recognizer_mutex);
  stt.recognizer = *loaded;
  return loaded;
}

}  // namespace

SttState::~SttState() {
  end_worker(std::move(worker));
}

std::shared_ptr<SttState> make_stt_state() {
  return std::make_shared<SttState>();
}

Status start_stt(audio::AudioState& audio, SttState& stt, TranscriptEmitter emit) {
  std::lock_guard serial(stt.start_mutex);
  auto subscription = audio::subscribe_to_session(audio, audio::kSubscriberQueueCapacity);
  if (!subscription) return fail("Recording has not started, so there is nothing to transcribe.");

  auto recognizer = get_recognizer(stt);
  if (!recognizer) {
    subscription->leave();
    return Err{recognizer.error()};
  }

  // Done only once the model is ready, so a failed load leaves the running transcript alone. The
  // old worker sends its last final before the new one starts.
  end_worker(take_worker(stt));

  auto worker = std::make_unique<SttWorker>();
  worker->stop = std::make_shared<std::atomic<bool>>(false);
  try {
    // The thread owns copies of all it uses and never touches the SttWorker. It leaves the
    // subscription itself, since it may end without a stop.
    worker->thread = std::thread([subscription = *subscription, recognizer = *recognizer, stop = worker->stop,
                                  emit = std::move(emit)]() mutable {
      pthread_setname_np(pthread_self(), "tuvo-stt");
      run_stt_stream(subscription.queue, std::move(recognizer), stop, emit);
      subscription.leave();
    });
  } catch (const std::system_error& e) {
    subscription->leave();
    return fail(format("could not start speech recognition: {}", e.what()));
  }
  std::lock_guard lock(stt.worker_mutex);
  stt.worker = std::move(worker);
  return {};
}

void stop_stt(SttState& stt) {
  end_worker(take_worker(stt));
}

}  // namespace tuvo::stt

/*
 * Turns queued audio into transcript events with the engine's streaming recogniser.
 * load_online_recognizer builds the shared model; run_stt_stream opens one LiveStream on it and
 * feeds it chunk by chunk until the stop flag, the end of the audio or an engine failure. Each
 * chunk is accepted, decoded as far as possible and read back as text, which leaves as a final
 * when the engine reports an endpoint and otherwise as a partial if it changed. Calls into the
 * engine go through guarded_call or guarded_void, so that its failures come back as results.
 */
#include "stt/stream_recognizer.h"

#include <algorithm>
#include <cstring>

#include "base/format.h"
#include "base/json.h"
#include "shell/log.h"
#include "stt/engine_guard.h"
#include "stt/sherpa_engine.h"
#include "stt/transcript_text.h"

namespace tuvo::stt {
namespace {

constexpr std::string_view kStreamTarget = "app_lib::stt::stream";
constexpr std::string_view kCommandsTarget = "app_lib::stt::commands";
// Used as the model's rate, as the rate of each accepted chunk and, in flush, as the number of
// samples in one second. Audio is not resampled here, so the queue must already deliver this rate.
constexpr int32_t kRate = 16000;

std::string path_text(const std::filesystem::path& path) {
  return sanitize_utf8(path.string());
}

int64_t micros_since(std::chrono::steady_clock::time_point start) {
  auto elapsed =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
  return std::max<int64_t>(elapsed, 0);
}

}  // namespace

// Runs when the last shared owner lets go. Each LiveStream is such an owner, so the recogniser
// outlives the streams made from it.
StreamRecognizer::~StreamRecognizer() {
  if (handle_ != nullptr) (void)guarded_void([this] { api_.DestroyOnlineRecognizer(handle_); });
}

// The returned struct holds bare pointers from c_str(), so the four strings must stay alive and
// unchanged until the engine has used it. Fields not set below stay zero or null through the
// memset.
SherpaOnnxOnlineRecognizerConfig make_online_config(const std::string& encoder, const std::string& decoder,
                                                    const std::string& joiner, const std::string& tokens,
                                                    int32_t debug) {
  SherpaOnnxOnlineRecognizerConfig config;
  std::memset(&config, 0, sizeof config);
  config.feat_config.sample_rate = kRate;
  config.feat_config.feature_dim = 80;
  config.model_config.transducer.encoder = encoder.c_str();
  config.model_config.transducer.decoder = decoder.c_str();
  config.model_config.transducer.joiner = joiner.c_str();
  config.model_config.tokens = tokens.c_str();
  config.model_config.num_threads = 2;
  config.model_config.provider = "cpu";
  config.model_config.debug = debug;
  config.decoding_method = "greedy_search";
  config.max_active_paths = 4;
  // LiveStream::feed closes a segment only when the engine reports an endpoint. With this off, the
  // whole recording would become one final, sent by flush. The rules below are in seconds: two
  // lengths of trailing silence and a longest utterance.
  config.enable_endpoint = 1;
  config.rule1_min_trailing_silence = 2.4F;
  config.rule2_min_trailing_silence = 1.2F;
  config.rule3_min_utterance_length = 20.0F;
  config.hotwords_score = 0.0F;
  config.ctc_fst_decoder_config.max_active = 4;
  config.blank_penalty = 0.0F;
  return config;
}

Result<std::shared_ptr<StreamRecognizer>> load_online_recognizer(const std::filesystem::path& model_folder,
                                                                 int32_t debug) {
  auto start = std::chrono::steady_clock::now();
  auto files = find_stream_model_files(model_folder);
  if (!files) return Err{files.error()};
  auto engine = load_sherpa_engine();
  if (!engine) return Err{engine.error()};
  const SherpaApi& api = **engine;
  // Named locals on purpose: config points into them while CreateOnlineRecognizer runs, and
  // temporaries would already be gone.
  std::string encoder = path_text(files->encoder);
  std::string decoder = path_text(files->decoder);
  std::string joiner = path_text(files->joiner);
  std::string tokens = path_text(files->tokens);
  auto config = make_online_config(encoder, decoder, joiner, tokens, debug);
  auto handle = guarded_call([&] { return api.CreateOnlineRecognizer(&config); });
  // The engine can fail in two ways, by a caught error or by a null handle. Both give the caller
  // the same message; only the caught error has details, and these go to the log.
  if (!handle || *handle == nullptr) {
    if (!handle) log::warn(kStreamTarget, "the speech engine refused the model: {}", handle.error());
    return fail("the speech model could not be loaded (corrupt or incompatible files)");
  }
  log::info(kStreamTarget, "speech model loaded in {} ms", micros_since(start) / 1000);
  return std::make_shared<StreamRecognizer>(api, *handle);
}

// Takes its own copy, so sorting leaves the caller's order alone. With 1000, 2000, 3000 and 4000
// µs the index is 4 / 2 = 2, which gives 3000 µs and the text "3.0".
std::string median_latency_text(std::vector<int64_t> latencies_us) {
  if (latencies_us.empty()) return "n/a";
  std::sort(latencies_us.begin(), latencies_us.end());
  return format("{:.1f}", static_cast<double>(latencies_us[latencies_us.size() / 2]) / 1000.0);
}

std::string result_text(const char* json) {
  if (json == nullptr) return "";
  // Parsing is told not to throw and reports bad input as a discarded value. The bytes are cleaned
  // first because the parser rejects invalid UTF-8, which would lose the whole text over one bad
  // byte.
  auto parsed = Json::parse(sanitize_utf8(json), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return "";
  auto it = parsed.find("text");
  if (it == parsed.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

Result<std::unique_ptr<LiveStream>> LiveStream::open(std::shared_ptr<StreamRecognizer> recognizer) {
  auto stream = guarded_call([&] { return recognizer->api().CreateOnlineStream(recognizer->handle()); });
  if (!stream) return Err{stream.error()};
  if (*stream == nullptr) return fail("the speech engine made no stream");
  // The recogniser is moved only here, after its last use for making the stream. The constructor
  // is private, so std::make_unique cannot reach it.
  return std::unique_ptr<LiveStream>(new LiveStream(std::move(recognizer), *stream));
}

// The body runs before recognizer_ is released, so the stream is destroyed while its recogniser
// still exists.
LiveStream::~LiveStream() {
  (void)guarded_void([this] { recognizer_->api().DestroyOnlineStream(stream_); });
}

// One chunk may complete several decoding steps or none, so this loops until the engine has too
// little audio for another. Text read before that would lag behind the audio already accepted.
Status LiveStream::decode_ready() {
  return guarded_void([this] {
    while (recognizer_->api().IsOnlineStreamReady(recognizer_->handle(), stream_) != 0) {
      recognizer_->api().DecodeOnlineStream(recognizer_->handle(), stream_);
    }
  });
}

std::string LiveStream::current_text() {
  auto text = guarded_call([this] {
    const char* json = recognizer_->api().GetOnlineStreamResultAsJson(recognizer_->handle(), stream_);
    // The JSON belongs to the engine, so the text is copied out before the buffer is handed back.
    // If the engine fails, the caller sees empty text, the same as for silence.
    std::string out = result_text(json);
    if (json != nullptr) recognizer_->api().DestroyOnlineStreamResultJson(json);
    return out;
  });
  return text ? *text : std::string();
}

// Empty text uses up no id, so the finals of one stream are numbered 0, 1, 2 without gaps. A new
// LiveStream starts at 0 again.
void LiveStream::send_final(const std::string& tidied, WorkerStats& stats, const TranscriptEmitter& emit) {
  if (tidied.empty()) return;
  TranscriptEvent event{TranscriptEvent::Kind::Final, next_final_id_++, with_closing_stop(tidied)};
  ++stats.finals;
  emit(event);
}

Status LiveStream::feed(std::span<const float> samples, WorkerStats& stats, const TranscriptEmitter& emit) {
  auto start = std::chrono::steady_clock::now();
  auto accepted = guarded_void([&] {
    recognizer_->api().OnlineStreamAcceptWaveform(stream_, kRate, samples.data(), static_cast<int32_t>(samples.size()));
  });
  if (!accepted) return accepted;
  if (auto decoded = decode_ready(); !decoded) return decoded;
  std::string text = current_text();
  auto endpoint =
      guarded_call([this] { return recognizer_->api().OnlineStreamIsEndpoint(recognizer_->handle(), stream_); });
  if (!endpoint) return Err{endpoint.error()};
  if (*endpoint != 0) {
    // At an endpoint the text goes out as a final only, with no partial for this chunk. The reset
    // then empties the engine's text, or the next segment would repeat this one; clearing
    // last_partial_ lets that segment begin with the same words.
    send_final(tidy_transcript(text), stats, emit);
    last_partial_.clear();
    return guarded_void([this] { recognizer_->api().OnlineStreamReset(recognizer_->handle(), stream_); });
  }
  std::string tidied = tidy_transcript(text);
  // Most chunks need not change the text, and an unchanged partial is neither sent nor timed. The
  // latencies therefore cover only chunks that produced an update, including the time spent in
  // emit.
  if (tidied.empty() || tidied == last_partial_) return {};
  last_partial_ = tidied;
  emit(TranscriptEvent{TranscriptEvent::Kind::Partial, 0, tidied});
  stats.partial_latencies_us.push_back(micros_since(start));
  return {};
}

Status LiveStream::flush(WorkerStats& stats, const TranscriptEmitter& emit) {
  std::vector<float> silence(kRate, 0.0F);
  auto finished = guarded_void([&] {
    // The silence must be accepted before the input is declared finished. It gives the model the
    // audio after the last word that it needs to decode that word.
    recognizer_->api().OnlineStreamAcceptWaveform(stream_, kRate, silence.data(), static_cast<int32_t>(silence.size()));
    recognizer_->api().OnlineStreamInputFinished(stream_);
  });
  if (!finished) return finished;
  if (auto decoded = decode_ready(); !decoded) return decoded;
  send_final(tidy_transcript(current_text()), stats, emit);
  last_partial_.clear();
  return guarded_void([this] { recognizer_->api().OnlineStreamReset(recognizer_->handle(), stream_); });
}

void run_stt_stream(const std::shared_ptr<audio::AudioQueue>& queue, std::shared_ptr<StreamRecognizer> recognizer,
                    const std::shared_ptr<std::atomic<bool>>& stop, const TranscriptEmitter& emit) {
  WorkerStats stats;
  auto stream = LiveStream::open(std::move(recognizer));
  if (!stream) {
    log::warn(kCommandsTarget, "speech recognition could not start a stream: {}", stream.error());
    return;
  }
  bool engine_failed = false;
  auto feed = [&](const audio::AudioMessage& message) {
    if (const auto* chunk = std::get_if<audio::AudioChunk>(&message)) {
      if (auto fed = (*stream)->feed(chunk->samples, stats, emit); !fed) {
        log::warn(kCommandsTarget, "speech recognition failed: {}", fed.error());
        engine_failed = true;
      }
    }
  };
  while (!engine_failed) {
    if (stop->load()) {
      // Only what is queued now: a recording that goes on never holds up a stop.
      size_t queued = queue->size();
      // The count is taken once, so with 3 messages queued at most 3 are popped, even if more
      // arrive meanwhile. Messages that are not audio are passed over by the feed lambda.
      for (size_t i = 0; i < queued && !engine_failed; ++i) {
        auto message = queue->pop(std::chrono::milliseconds(0));
        if (!message) break;
        feed(*message);
      }
      break;
    }
    auto message = queue->pop();
    // An empty pop is not the end; it leads back to the check of the stop flag.
    if (!message) continue;
    if (!std::holds_alternative<audio::AudioChunk>(*message)) break;  // the end, or the source failed
    feed(*message);
  }
  // After an engine failure the stream is not flushed, so the open segment is dropped. The summary
  // below is logged either way.
  if (!engine_failed) {
    if (auto flushed = (*stream)->flush(stats, emit); !flushed) {
      log::warn(kCommandsTarget, "speech recognition failed: {}", flushed.error());
    }
  }
  log::info(
      kCommandsTarget,
      "speech recognition ended: {} segment(s), {} partial update(s), median chunk-to-partial processing time {} ms",
      stats.finals, stats.partial_latencies_us.size(), median_latency_text(stats.partial_latencies_us));
}

}  // namespace tuvo::stt

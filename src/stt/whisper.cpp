/*
 * Transcribes a complete piece of audio in one go with a Whisper model. load_whisper_recognizer
 * finds the model files, gets the shared engine table and wraps the new engine handle in a
 * WhisperRecognizer; transcribe_with_whisper then makes a fresh stream for each call, so no audio
 * or text carries over from one piece to the next.
 */
#include "stt/whisper.h"

#include <chrono>
#include <cstring>

#include "shell/log.h"
#include "stt/engine_guard.h"
#include "stt/model_files.h"
#include "stt/sherpa_engine.h"
#include "stt/stream_recognizer.h"
#include "stt/transcript_text.h"

namespace tuvo::stt {
namespace {
constexpr std::string_view kTarget = "app_lib::stt::final_pass";
}

WhisperRecognizer::~WhisperRecognizer() {
  if (handle_ != nullptr) (void)guarded_void([this] { api_.DestroyOfflineRecognizer(handle_); });
}

// As with make_online_config, the struct points into the given strings, which must outlive the
// engine's use of it. The memset leaves the settings of other model types null.
SherpaOnnxOfflineRecognizerConfig make_whisper_config(const std::string& encoder, const std::string& decoder,
                                                      const std::string& tokens, int32_t debug) {
  SherpaOnnxOfflineRecognizerConfig config;
  std::memset(&config, 0, sizeof config);
  config.feat_config.sample_rate = 16000;
  config.feat_config.feature_dim = 80;
  config.model_config.whisper.encoder = encoder.c_str();
  config.model_config.whisper.decoder = decoder.c_str();
  config.model_config.whisper.language = "en";
  config.model_config.whisper.task = "transcribe";
  config.model_config.whisper.tail_paddings = -1;
  config.model_config.tokens = tokens.c_str();
  config.model_config.num_threads = 4;
  config.model_config.debug = debug;
  config.model_config.provider = "cpu";
  config.decoding_method = "greedy_search";
  config.max_active_paths = 4;
  return config;
}

Result<std::shared_ptr<WhisperRecognizer>> load_whisper_recognizer(const std::filesystem::path& model_folder,
                                                                   int32_t debug) {
  auto start = std::chrono::steady_clock::now();
  auto files = find_whisper_model_files(model_folder);
  if (!files) return Err{files.error()};
  auto engine = load_sherpa_engine();
  if (!engine) return Err{engine.error()};
  const SherpaApi& api = **engine;
  // These strings back the pointers in config and must live until CreateOfflineRecognizer returns.
  std::string encoder = sanitize_utf8(files->encoder.string());
  std::string decoder = sanitize_utf8(files->decoder.string());
  std::string tokens = sanitize_utf8(files->tokens.string());
  auto config = make_whisper_config(encoder, decoder, tokens, debug);
  auto handle = guarded_call([&] { return api.CreateOfflineRecognizer(&config); });
  // A caught engine error is logged with its details, a null handle is not; the caller gets the
  // same message for both.
  if (!handle || *handle == nullptr) {
    if (!handle) log::warn(kTarget, "the speech engine refused the Whisper model: {}", handle.error());
    return fail("the Whisper model could not be loaded (corrupt or incompatible files)");
  }
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  log::info(kTarget, "Whisper model loaded in {} ms", ms);
  return std::make_shared<WhisperRecognizer>(api, *handle);
}

Result<std::string> transcribe_with_whisper(const WhisperRecognizer& recognizer, std::span<const float> samples) {
  const SherpaApi& api = recognizer.api();
  auto stream = guarded_call([&] { return api.CreateOfflineStream(recognizer.handle()); });
  if (!stream) return Err{stream.error()};
  if (*stream == nullptr) return fail("Whisper returned no result");
  // Two layers of failure: the outer result holds an error the engine raised, the inner optional
  // is empty when there is no JSON or no "text" string in it. An empty string under "text" counts
  // as success, so silence is not an error.
  auto text = guarded_call([&]() -> std::optional<std::string> {
    api.AcceptWaveformOffline(*stream, 16000, samples.data(), static_cast<int32_t>(samples.size()));
    api.DecodeOfflineStream(recognizer.handle(), *stream);
    const char* json = api.GetOfflineStreamResultAsJson(*stream);
    if (json == nullptr) return std::nullopt;
    // Copied before the engine's buffer is released on the next line, since parsing reads it
    // afterwards.
    std::string raw = sanitize_utf8(json);
    api.DestroyOfflineStreamResultJson(json);
    auto parsed = Json::parse(raw, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("text") || !parsed["text"].is_string()) {
      return std::nullopt;
    }
    return parsed["text"].get<std::string>();
  });
  (void)guarded_void([&] { api.DestroyOfflineStream(*stream); });
  if (!text) return Err{text.error()};
  if (!*text) return fail("Whisper returned no result");
  return std::move(**text);
}

}  // namespace tuvo::stt

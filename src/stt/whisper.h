/*
 * Declares the owner of a loaded Whisper model and the functions that load it and transcribe with
 * it.
 */
#pragma once
// The Whisper recogniser of the final pass.

#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "base/result.h"
#include "stt/sherpa_api.h"

namespace tuvo::stt {

// Sole owner of the engine handle, which the destructor releases. Copying is deleted because two
// copies would release the same handle twice; share it through the shared_ptr that the loader
// returns.
class WhisperRecognizer {
 public:
  WhisperRecognizer(const SherpaApi& api, const SherpaOnnxOfflineRecognizer* handle) : api_(api), handle_(handle) {}
  ~WhisperRecognizer();
  WhisperRecognizer(const WhisperRecognizer&) = delete;
  WhisperRecognizer& operator=(const WhisperRecognizer&) = delete;
  [[nodiscard]] const SherpaApi& api() const { return api_; }
  [[nodiscard]] const SherpaOnnxOfflineRecognizer* handle() const { return handle_; }

 private:
  // Only a reference: the table must outlive this object, as the destructor still calls through
  // it. The loader passes the table that is kept for the whole process.
  const SherpaApi& api_;
  const SherpaOnnxOfflineRecognizer* handle_;
};

// Texts point into the given strings.
SherpaOnnxOfflineRecognizerConfig make_whisper_config(const std::string& encoder, const std::string& decoder,
                                                      const std::string& tokens, int32_t debug);

Result<std::shared_ptr<WhisperRecognizer>> load_whisper_recognizer(const std::filesystem::path& model_folder,
                                                                   int32_t debug = 0);

// The text of one piece of 16 kHz audio.
Result<std::string> transcribe_with_whisper(const WhisperRecognizer& recognizer, std::span<const float> samples);

}  // namespace tuvo::stt

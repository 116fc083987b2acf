#pragma once
// Tiny speech models that the real engine loads, generated at test time by the script beside this
// file, and the tones and pauses they react to.

#include <cmath>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/process.h"

namespace tuvo::test {

// Writes the streaming and the Whisper test model under models_dir (each with its marker).
inline Status generate_speech_models(const std::filesystem::path& models_dir, std::vector<std::string> extra = {}) {
  platform::ProcessOptions options;
  options.argv = {"/usr/bin/python3", TUVO_SPEECH_MODEL_SCRIPT, models_dir.string()};
  options.argv.insert(options.argv.end(), extra.begin(), extra.end());
  options.capture_stderr = true;
  auto ran = platform::run_process(options, std::chrono::seconds(60));
  if (!ran) return Err{ran.error()};
  if (ran->exit_code != 0) return fail("model generation failed: " + ran->stderr_text);
  return {};
}

// What the streaming test model hears as speech: a tone of amplitude 0.3.
inline void append_tone(std::vector<float>& out, double seconds) {
  auto n = static_cast<size_t>(seconds * 16000);
  size_t base = out.size();
  for (size_t i = 0; i < n; ++i) {
    out.push_back(
        static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(base + i) / 16000)));
  }
}

inline void append_silence(std::vector<float>& out, double seconds) {
  out.insert(out.end(), static_cast<size_t>(seconds * 16000), 0.0F);
}

}  // namespace tuvo::test

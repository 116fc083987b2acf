#pragma once
// The session's reports as events to every window.

#include "audio/session.h"
#include "shell/app.h"

namespace tuvo::audio {

class AppAudioEvents final : public AudioEvents {
 public:
  explicit AppAudioEvents(shell::App& app) : app_(app) {}
  void level(float rms) override;
  void error(const AudioError& error) override;

 private:
  shell::App& app_;
};

// {"rms": rms}, with null for a level that is not a finite number.
Json level_payload(float rms);

}  // namespace tuvo::audio

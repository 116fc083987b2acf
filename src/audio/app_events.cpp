/*
 * Forwards audio levels and errors to the app as events with JSON payloads, and logs each error
 * before sending it.
 */
#include "audio/app_events.h"

#include <cmath>

#include "shell/log.h"

namespace tuvo::audio {

Json level_payload(float rms) {
  Json payload = Json::object();
  // JSON has no way to write NaN or infinity.
  if (std::isfinite(rms)) {
    payload["rms"] = rms;
  } else {
    payload["rms"] = nullptr;
  }
  return payload;
}

void AppAudioEvents::level(float rms) {
  (void)app_.emit("audio:level", level_payload(rms));
}

void AppAudioEvents::error(const AudioError& error) {
  log::warn("app_lib::audio::session", "audio error: {}", kind_name(error.kind));
  (void)app_.emit("audio:error", to_json(error));
}

}  // namespace tuvo::audio

#pragma once
// A failure of an audio source, written for the user, and its category.

#include <string>
#include <string_view>

#include "base/json.h"

namespace tuvo::audio {

enum class AudioErrorKind {
  NoDevice,
  PermissionDenied,
  ProbablePermissionDenied,
  DeviceLost,
  UnsupportedFormat,
  Other
};

struct AudioError {
  AudioErrorKind kind = AudioErrorKind::Other;
  std::string message;

  bool operator==(const AudioError&) const = default;
};

// "no-device", "permission-denied", ...: the form the page sees.
std::string_view serialised_kind(AudioErrorKind kind);
// "NoDevice", "PermissionDenied", ...: the form log lines use.
std::string_view kind_name(AudioErrorKind kind);

// {"kind", "message"} in that order.
Json to_json(const AudioError& error);

}  // namespace tuvo::audio

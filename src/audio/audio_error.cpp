/*
 * Gives each audio error kind two fixed spellings, hyphenated for JSON and CamelCase for logs, and
 * builds the JSON object for an error.
 */
#include "audio/audio_error.h"

namespace tuvo::audio {

std::string_view serialised_kind(AudioErrorKind kind) {
  switch (kind) {
    case AudioErrorKind::NoDevice: return "no-device";
    case AudioErrorKind::PermissionDenied: return "permission-denied";
    case AudioErrorKind::ProbablePermissionDenied: return "probable-permission-denied";
    case AudioErrorKind::DeviceLost: return "device-lost";
    case AudioErrorKind::UnsupportedFormat: return "unsupported-format";
    case AudioErrorKind::Other: return "other";
  }
  // Catches values outside the enumerators. A new kind without a case would also end up here and
  // reach the page as "other".
  return "other";
}

// Has to be extended together with serialised_kind, since the two switches are independent.
std::string_view kind_name(AudioErrorKind kind) {
  switch (kind) {
    case AudioErrorKind::NoDevice: return "NoDevice";
    case AudioErrorKind::PermissionDenied: return "PermissionDenied";
    case AudioErrorKind::ProbablePermissionDenied: return "ProbablePermissionDenied";
    case AudioErrorKind::DeviceLost: return "DeviceLost";
    case AudioErrorKind::UnsupportedFormat: return "UnsupportedFormat";
    case AudioErrorKind::Other: return "Other";
  }
  return "Other";
}

Json to_json(const AudioError& error) {
  Json out = Json::object();
  // Takes the hyphenated form, so DeviceLost is sent as "device-lost"; kind_name would change what
  // the page receives.
  out["kind"] = std::string(serialised_kind(error.kind));
  out["message"] = error.message;
  return out;
}

}  // namespace tuvo::audio

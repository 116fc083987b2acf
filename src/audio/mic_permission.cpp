/*
 * Maps a microphone permission to its log name, its page text and its effect on a recording. The
 * reading is fixed at Unknown here, which lets a recording start with the silence watch on.
 */
#include "audio/mic_permission.h"

namespace tuvo::audio {

std::string_view permission_name(MicPermission permission) {
  switch (permission) {
    case MicPermission::Authorized: return "Authorized";
    case MicPermission::NotDetermined: return "NotDetermined";
    case MicPermission::Denied: return "Denied";
    case MicPermission::Restricted: return "Restricted";
    case MicPermission::Unknown: return "Unknown";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so a compiler can
  // warn when a new one is not handled.
  return "Unknown";
}

std::string_view permission_status_text(MicPermission permission) {
  switch (permission) {
    case MicPermission::Authorized: return "authorized";
    case MicPermission::NotDetermined: return "not-determined";
    case MicPermission::Denied: return "denied";
    case MicPermission::Restricted: return "restricted";
    case MicPermission::Unknown: return "unknown";
  }
  return "unknown";
}

MicPermission read_mic_permission() {
  return MicPermission::Unknown;
}

// Denied and Restricted refuse with the same error kind and differ only in the message. Only
// Unknown, and a value outside the enumerators, asks for the silence watch.
PermissionEffect permission_effect(MicPermission permission) {
  switch (permission) {
    case MicPermission::Authorized:
    case MicPermission::NotDetermined: return {std::nullopt, false};
    case MicPermission::Restricted:
      return {
          AudioError{AudioErrorKind::PermissionDenied,
                     "Microphone access is restricted on this Mac (for example by a profile), so Tuvo cannot record."},
          false};
    case MicPermission::Denied:
      return {AudioError{AudioErrorKind::PermissionDenied,
                         "Microphone access is turned off for Tuvo. Open System Settings > Privacy & Security > "
                         "Microphone and allow Tuvo."},
              false};
    case MicPermission::Unknown: return {std::nullopt, true};
  }
  return {std::nullopt, true};
}

}  // namespace tuvo::audio

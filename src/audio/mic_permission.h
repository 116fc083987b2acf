#pragma once
// The microphone authorisation and what a recording does with it. Linux has no such
// permission, so it always reads as unknown, and the silence watch stands in for it.

#include <optional>
#include <string_view>

#include "audio/audio_error.h"

namespace tuvo::audio {

enum class MicPermission { Authorized, NotDetermined, Denied, Restricted, Unknown };

std::string_view permission_name(MicPermission permission);
// The page's form: "authorized", "not-determined", "denied", "restricted" or "unknown".
std::string_view permission_status_text(MicPermission permission);
MicPermission read_mic_permission();

struct PermissionEffect {
  std::optional<AudioError> refusal;  // the recording fails with this
  bool silence_watch = false;
};
PermissionEffect permission_effect(MicPermission permission);

}  // namespace tuvo::audio

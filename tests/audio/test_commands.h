#pragma once
// Routes the recording and transcription commands the way the app's dispatcher does (quick ones
// on the calling thread, task ones on the asynchronous runtime), so these tests need only the
// areas under test.

#include <string_view>

#include "audio/commands.h"
#include "shell/app.h"

#if __has_include("stt/stt_commands.h") && defined(TUVO_TEST_WITH_STT)
#include "stt/final_pass.h"
#include "stt/stt_commands.h"
#endif

namespace tuvo::test {

inline bool route_speech_command(shell::App& app, shell::Invocation& call) {
  using Body = void (*)(shell::App&, shell::Invocation&);
  struct Route {
    std::string_view name;
    Body body;
    bool task;
  };
  static const Route routes[] = {
    {"audio_start", audio::audio_start, false},
    {"audio_stop", audio::audio_stop, false},
    {"audio_clear", audio::audio_clear, false},
    {"audio_list_devices", audio::audio_list_devices, false},
#if __has_include("stt/stt_commands.h") && defined(TUVO_TEST_WITH_STT)
    {"stt_start", stt::stt_start, true},
    {"stt_stop", stt::stt_stop, true},
    {"final_pass_run", stt::final_pass_run, true},
#endif
  };
  for (const auto& route : routes) {
    if (route.name != call.command) continue;
    if (!route.task) {
      route.body(app, call);
    } else {
      auto* app_ptr = &app;
      app.spawn([app_ptr, body = route.body, task = std::move(call)]() mutable { body(*app_ptr, task); });
    }
    return true;
  }
  return false;
}

}  // namespace tuvo::test

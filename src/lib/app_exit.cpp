#include "lib/run_app.h"

#include "hotkey/hook.h"
#include "hotkey/startup.h"
#include "hotkey/summon.h"
#include "listener/agent.h"
#include "ollama/state.h"
#include "platform/paths.h"

namespace tuvo::app {

void on_app_exit(shell::App& app, shell::RunEvent& event) {
  if (event.type != shell::RunEvent::Type::Exit) return;
  // An exit right after the start ends the summon keys' start, whose tries use the plugins that
  // end next; it gives up a grab that another program holds instead of waiting it out.
  hotkey::stop_summon_keys_start(app);
  // Only the model server this app started is stopped; one started by the user is left alone.
  if (auto ollama = app.state<ollama::OllamaState>()) ollama::stop_started_ollama_server(*ollama);
  // Looked up, not created: an app that was just uninstalled must not bring its folder back.
  if (!platform::resolve_app_data_dir()) return;
  // The listener takes the summon keys over once this process has gone. It waits only a
  // moment for keys another program holds, and the rest of the exit can take long on a busy
  // machine: the keys are let go first.
  (void)hotkey::unregister_all_shortcuts(app);
  if (auto hook = app.state<hotkey::HookState>()) hotkey::disable_key_hook(*hook);
  listener::start_listener_after_exit(*listener::launch_agent(app));
}

}  // namespace tuvo::app

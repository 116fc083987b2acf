/*
 * Builds the shared state around a client for the base URL, and at exit ends the server process
 * that start_ollama_server stored in it.
 */
#include "ollama/state.h"

#include <csignal>

#include "ollama/server.h"
#include "shell/log.h"

namespace tuvo::ollama {

Result<std::shared_ptr<OllamaState>> make_ollama_state(const std::string& base_url) {
  auto client = create_ollama_client(base_url);
  if (!client.ok()) return fail(client.error());
  auto state = std::make_shared<OllamaState>(std::move(client.value()));
  state->start.candidates = [] { return default_ollama_candidates(); };
  return state;
}

void stop_started_ollama_server(OllamaState& state) {
  std::optional<platform::ChildProcess> child;
  {
    // Taking the child out under the lock leaves the slot empty, so a second call finds nothing to
    // stop.
    std::lock_guard lock(state.server_mutex);
    child.swap(state.server);
  }
  if (!child) return;
  // Once a child is reaped, its process number may belong to another process.
  if (!child->reaped()) child->kill(SIGKILL);
  child->wait();
  log::info("app_lib::ollama::commands", "stopped the Ollama server that Tuvo started");
}

}  // namespace tuvo::ollama

#include "lib/run_app.h"

#include "ollama/state.h"

namespace tuvo::app {

void on_app_exit(shell::App& app, shell::RunEvent& event) {
  if (event.type != shell::RunEvent::Type::Exit) return;
  // Only the model server this app started is stopped; one started by the user is left alone.
  if (auto ollama = app.state<ollama::OllamaState>()) ollama::stop_started_ollama_server(*ollama);
}

}  // namespace tuvo::app

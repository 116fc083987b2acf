/*
 * Handlers that let the page inspect, start, fill and install the local model server. Each one
 * looks up the shared OllamaState, calls the client, server, pull or installer code, and turns a
 * failed Result into a rejection. The read-only queries build a fresh client from the stored base
 * URL for each call. Pulls and cancels meet in the state's `pulls` map, guarded by `pulls_mutex`,
 * while installs queue on `install_mutex`.
 */
#include "ollama/commands.h"

#include "base/format.h"
#include "base/text.h"
#include "ollama/client.h"
#include "ollama/installer.h"
#include "ollama/pull.h"
#include "ollama/server.h"
#include "ollama/state.h"
#include "platform/paths.h"
#include "shell/command_args.h"

namespace tuvo::ollama {
namespace {

Result<std::shared_ptr<OllamaState>> state_of(shell::App& app) {
  return shell::require_state<OllamaState>(app, "OllamaState");
}

}  // namespace

// A server that answers its version request counts as running, even when no binary was found on
// disk. The search result matters only when that request fails, so a stopped server with a known
// binary is "installed" and anything else is "missing". An unreachable server is therefore an
// answer here, not a rejection.
void ollama_status(shell::App& app, shell::Invocation& call) {
  auto state = state_of(app);
  if (!state.ok()) return call.responder.reject(state.error());
  auto found =
      find_ollama_binary((*state)->start.candidates ? (*state)->start.candidates() : default_ollama_candidates());
  auto client = create_ollama_client((*state)->client.base_url);
  if (!client.ok()) return call.responder.reject(client.error());
  Json answer = Json::object();
  if (auto version = fetch_ollama_version(client.value()); version.ok()) {
    answer["state"] = "running";
    answer["version"] = version.value();
  } else if (found) {
    const std::string path = found->string();
    // A Linux path may hold arbitrary bytes, but JSON text must be UTF-8, so such a path is
    // refused and only its repaired form goes into the message.
    if (!text::is_valid_utf8(path))
      return call.responder.reject(format("the Ollama path is not valid text: {}", text::to_valid_utf8(path)));
    answer["state"] = "installed";
    answer["path"] = path;
  } else {
    answer["state"] = "missing";
  }
  call.responder.resolve(answer);
}

void ollama_has(shell::App& app, shell::Invocation& call) {
  auto tag = shell::arg<std::string>(call, "tag");
  if (!tag.ok()) return call.responder.reject(tag.error());
  auto state = state_of(app);
  if (!state.ok()) return call.responder.reject(state.error());
  auto client = create_ollama_client((*state)->client.base_url);
  if (!client.ok()) return call.responder.reject(client.error());
  auto models = fetch_tags(client.value());
  if (!models.ok()) return call.responder.reject(models.error());
  // Both sides go through normalize_tag, so spellings that it maps to the same text match. A
  // failed fetch has already rejected above, so `false` means the server answered without this
  // model.
  const std::string wanted = normalize_tag(tag.value());
  for (const auto& model : models.value()) {
    if (normalize_tag(model.name) == wanted) return call.responder.resolve(true);
  }
  call.responder.resolve(false);
}

void ollama_list(shell::App& app, shell::Invocation& call) {
  auto state = state_of(app);
  if (!state.ok()) return call.responder.reject(state.error());
  auto client = create_ollama_client((*state)->client.base_url);
  if (!client.ok()) return call.responder.reject(client.error());
  auto models = fetch_tags(client.value());
  if (!models.ok()) return call.responder.reject(models.error());
  call.responder.resolve(local_models_json(models.value()));
}

void ollama_start(shell::App& app, shell::Invocation& call) {
  auto state = state_of(app);
  if (!state.ok()) return call.responder.reject(state.error());
  auto result = start_ollama_server(**state);
  if (!result.ok()) return call.responder.reject(result.error());
  call.responder.resolve(result.value());
}

void ollama_pull(shell::App& app, shell::Invocation& call) {
  auto tag = shell::arg<std::string>(call, "tag");
  if (!tag.ok()) return call.responder.reject(tag.error());
  auto state = state_of(app);
  if (!state.ok()) return call.responder.reject(state.error());
  // Shared between the map and this call: ollama_cancel_pull sets it through the map while
  // pull_model reads it here.
  auto flag = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lock((*state)->pulls_mutex);
    // The emplace is both the duplicate test and the registration, under one lock, so two calls
    // with the same tag cannot both start. The key is the tag as passed, not normalised, so a
    // cancel must send the same text.
    if (!(*state)->pulls.emplace(tag.value(), flag).second) {
      return call.responder.reject(format("'{}' is already downloading", tag.value()));
    }
  }
  // The mutex is free during the pull; holding it would block the cancel command until the
  // download ended.
  const std::string base_url = (*state)->client.base_url;
  auto result =
      pull_model(base_url, tag.value(), *flag, [&app](const Json& payload) { (void)app.emit("ollama:pull", payload); });
  {
    std::lock_guard lock((*state)->pulls_mutex);
    auto it = (*state)->pulls.find(tag.value());
    // Runs after success and failure alike, otherwise the tag would stay "already downloading".
    // Comparing the flags makes sure only this call's own entry goes.
    if (it != (*state)->pulls.end() && it->second == flag) (*state)->pulls.erase(it);
  }
  if (!result.ok()) return call.responder.reject(result.error());
  call.responder.resolve(nullptr);
}

void ollama_cancel_pull(shell::App& app, shell::Invocation& call) {
  auto tag = shell::arg<std::string>(call, "tag");
  if (!tag.ok()) return call.responder.reject(tag.error());
  auto state = state_of(app);
  if (!state.ok()) return call.responder.reject(state.error());
  {
    std::lock_guard lock((*state)->pulls_mutex);
    auto it = (*state)->pulls.find(tag.value());
    // Only raises the flag; the pull notices it later and removes its own entry. A tag with no
    // running pull is no error and also resolves with null.
    if (it != (*state)->pulls.end()) it->second->store(true, std::memory_order_relaxed);
  }
  call.responder.resolve(nullptr);
}

void ollama_install(shell::App& app, shell::Invocation& call) {
  auto consent = shell::arg<bool>(call, "consent");
  if (!consent.ok()) return call.responder.reject(consent.error());
  auto state = state_of(app);
  if (!state.ok()) return call.responder.reject(state.error());
  auto data = platform::resolve_app_data_dir();
  if (!data.ok()) return call.responder.reject(data.error());
  const auto folder = data.value() / "downloads" / "ollama-installer";
  // One install at a time: a second waits and then installs over a complete first one.
  std::lock_guard lock((*state)->install_mutex);
  auto result = install_ollama((*state)->installer, folder, consent.value(),
                               [&app](const Json& payload) { (void)app.emit("download:progress", payload); });
  if (!result.ok()) return call.responder.reject(result.error());
  call.responder.resolve(result.value());
}

}  // namespace tuvo::ollama

/*
 * Answers the page's model commands: each one rejects with the first failing step's error or
 * resolves once at its end. The catalogue is loaded and the hardware probed afresh per call, so
 * nothing is cached between commands. Running downloads and the user's settings come from the
 * app's shared state. The tier logic sits in select_tier_for, so the command and back-end callers
 * get the same choice.
 */
#include "models/model_commands.h"

#include <optional>
#include <string>

#include "base/format.h"
#include "models/download_state.h"
#include "models/install.h"
#include "models/model_install.h"
#include "models/tier_choice.h"
#include "platform/hardware_probe.h"
#include "platform/paths.h"
#include "settings/settings.h"
#include "shell/command_args.h"

namespace tuvo::models {

namespace {

// An absent value becomes null rather than a missing key, so the page finds the same keys in each
// entry.
template <class T>
Json optional_json(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// The probe is given the app's data folder, so a failure to resolve that folder ends the call
// before anything is probed.
Result<platform::HardwareProfile> probe_app_hardware() {
  auto data_dir = platform::resolve_app_data_dir();
  if (!data_dir) return Err{data_dir.error()};
  return platform::probe_hardware(*data_dir);
}

// The user's chosen language model; nothing when unset or when the settings are not managed.
std::optional<std::string> chosen_llm_model_id(shell::App& app) {
  auto settings = app.state<SettingsState>();
  if (!settings) return std::nullopt;
  std::lock_guard lock(settings->mutex);
  // The value is copied into the result before the lock is released, so callers hold nothing that
  // the mutex guards.
  return settings->settings.llm.model_id;
}

}  // namespace

Json model_status_json(const ModelEntry& model, bool installed) {
  Json out = Json::object();
  out["id"] = model.id;
  out["kind"] = kind_text(model.kind);
  out["url"] = optional_json(model.url);
  out["sha256"] = optional_json(model.sha256);
  out["size_bytes"] = optional_json(model.size_bytes);
  out["installed_bytes"] = optional_json(model.installed_bytes);
  out["ollama_tag"] = optional_json(model.ollama_tag);
  out["license_id"] = model.license_id;
  out["min_ram_gb"] = model.min_ram_gb;
  out["status"] = optional_json(model.status);
  out["notes"] = model.notes;
  out["installed"] = installed;
  return out;
}

void list_models(shell::App& /*app*/, shell::Invocation& call) {
  auto catalogue = load_catalogue();
  if (!catalogue) return call.responder.reject(catalogue.error());
  auto models_dir = resolve_models_dir();
  if (!models_dir) return call.responder.reject(models_dir.error());
  Json out = Json::array();
  for (const auto& model : catalogue->models) {
    // The marker is looked up on disk at each call, for language models in the same way as for
    // speech models.
    out.push_back(model_status_json(model, is_model_installed(*models_dir, model.id)));
  }
  call.responder.resolve(out);
}

// Stays in the call until the model is installed or has failed; the page follows the progress
// through events and gets the answer last.
void download_model(shell::App& app, shell::Invocation& call) {
  auto id = shell::arg<std::string>(call, "id");
  if (!id) return call.responder.reject(id.error());
  bool force = false;
  // An absent or null `force` means false, while a value of another type is rejected rather than
  // ignored.
  if (auto it = call.args.find("force"); it != call.args.end() && !it->is_null()) {
    auto value = shell::arg<bool>(call, "force");
    if (!value) return call.responder.reject(value.error());
    force = *value;
  }
  auto state = shell::require_state<DownloadState>(app, "DownloadState");
  if (!state) return call.responder.reject(state.error());

  auto catalogue = load_catalogue();
  if (!catalogue) return call.responder.reject(catalogue.error());
  // The pointer leads into `catalogue`, which must stay in scope for as long as `model` is used.
  const ModelEntry* model = find_model(*catalogue, *id);
  if (model == nullptr) return call.responder.reject(format("unknown model '{}'", *id));
  // Validation lets a language model through without url or sha256, so both are tested here before
  // they are dereferenced below.
  if (!model->url || !model->sha256) return call.responder.reject(format("model '{}' is not a downloadable file", *id));
  auto models_dir = resolve_models_dir();
  if (!models_dir) return call.responder.reject(models_dir.error());

  InstallRequest request{*models_dir, model->id, *model->url, *model->sha256};
  // Capturing `app` by reference works because install_model runs to its end within this call. A
  // failed emit is dropped, so a lost progress event does not stop the install.
  auto sink = [&app](const Json& payload) { (void)app.emit("download:progress", payload); };
  auto installed = install_model(**state, request, force, sink);
  if (!installed) return call.responder.reject(installed.error());
  call.responder.resolve(nullptr);
}

// Only raises the flag, so it resolves before the download has actually stopped, and also when
// none is running. The outcome shows in the answer to download_model.
void cancel_download(shell::App& app, shell::Invocation& call) {
  auto id = shell::arg<std::string>(call, "id");
  if (!id) return call.responder.reject(id.error());
  auto state = shell::require_state<DownloadState>(app, "DownloadState");
  if (!state) return call.responder.reject(state.error());
  request_cancel(**state, *id);
  call.responder.resolve(nullptr);
}

void get_hardware_profile(shell::App& /*app*/, shell::Invocation& call) {
  auto profile = probe_app_hardware();
  if (!profile) return call.responder.reject(profile.error());
  call.responder.resolve(platform::hardware_profile_json(*profile));
}

Result<TierOutcome> select_tier_for(shell::App& app) {
  auto catalogue = load_catalogue();
  if (!catalogue) return Err{catalogue.error()};
  auto profile = probe_app_hardware();
  if (!profile) return Err{profile.error()};
  TierOutcome outcome = pick_llm_tier(*profile, *catalogue);
  // Only a choice can be overridden; a refusal is returned as it is. `choice` points into
  // `outcome`, so it must not be used after this assignment.
  if (auto* choice = std::get_if<TierChoice>(&outcome)) {
    outcome = apply_llm_override(*choice, *catalogue, chosen_llm_model_id(app));
  }
  return outcome;
}

void select_model_tier(shell::App& app, shell::Invocation& call) {
  auto outcome = select_tier_for(app);
  if (!outcome) return call.responder.reject(outcome.error());
  call.responder.resolve(tier_outcome_json(*outcome));
}

void llm_options_list(shell::App& /*app*/, shell::Invocation& call) {
  auto catalogue = load_catalogue();
  if (!catalogue) return call.responder.reject(catalogue.error());
  auto profile = probe_app_hardware();
  if (!profile) return call.responder.reject(profile.error());
  TierOutcome outcome = pick_llm_tier(*profile, *catalogue);
  std::optional<std::string> recommended;
  // The recommendation is the hardware's own pick, without the user's override. On a refusal it
  // stays empty, and the options are still collected and listed.
  if (const auto* choice = std::get_if<TierChoice>(&outcome)) recommended = choice->llm_model_id;
  auto options = collect_llm_options(*catalogue, memory_budget(*profile), recommended);
  sort_llm_options(options);
  call.responder.resolve(llm_options_json(options));
}

}  // namespace tuvo::models

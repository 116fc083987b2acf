#pragma once
// The page's commands for the models: the catalogue with install states, speech model
// installs, the hardware profile and the tier choice.

#include "base/json.h"
#include "models/catalogue.h"
#include "models/tier_choice.h"
#include "shell/app.h"
#include "shell/invocation.h"

namespace tuvo::models {

void list_models(shell::App& app, shell::Invocation& call);
void download_model(shell::App& app, shell::Invocation& call);
void cancel_download(shell::App& app, shell::Invocation& call);
void get_hardware_profile(shell::App& app, shell::Invocation& call);
void select_model_tier(shell::App& app, shell::Invocation& call);
void llm_options_list(shell::App& app, shell::Invocation& call);

// What `select_model_tier` answers, for back-end callers (the prompt pipeline asks it for the
// language model's tag): the catalogue's or the data folder's failure, else the tier choice
// with the user's chosen language model applied, or the refusal.
Result<TierOutcome> select_tier_for(shell::App& app);

// One `list_models` element: the entry's fields (absent ones as null) and `installed`.
Json model_status_json(const ModelEntry& model, bool installed);

}  // namespace tuvo::models

/*
 * Each handler settles its call through `call.responder`, with a JSON value or an error message;
 * ollama_pull and ollama_install block meanwhile and send progress events through `app`.
 */
#pragma once
// The page's commands for the local model server.

#include "shell/app.h"
#include "shell/invocation.h"

namespace tuvo::ollama {

void ollama_status(shell::App& app, shell::Invocation& call);
void ollama_has(shell::App& app, shell::Invocation& call);
void ollama_list(shell::App& app, shell::Invocation& call);
void ollama_start(shell::App& app, shell::Invocation& call);
void ollama_pull(shell::App& app, shell::Invocation& call);
void ollama_cancel_pull(shell::App& app, shell::Invocation& call);
void ollama_install(shell::App& app, shell::Invocation& call);

}  // namespace tuvo::ollama

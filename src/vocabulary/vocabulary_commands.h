#pragma once
// The page's commands for the word list.

#include "shell/app.h"
#include "shell/invocation.h"

namespace tuvo::vocabulary {

void get_vocabulary(shell::App& app, shell::Invocation& call);
void set_vocabulary(shell::App& app, shell::Invocation& call);
void add_vocabulary(shell::App& app, shell::Invocation& call);
// Worker-thread bodies: they read and write files the user chose.
void vocabulary_import(shell::App& app, shell::Invocation& call);
void vocabulary_export(shell::App& app, shell::Invocation& call);

}  // namespace tuvo::vocabulary

#pragma once
// The page's commands that turn attached files into text.

#include "shell/app.h"
#include "shell/invocation.h"

namespace tuvo::attachments {

void attachment_from_path(shell::App& app, shell::Invocation& call);
void attachment_from_bytes(shell::App& app, shell::Invocation& call);

}  // namespace tuvo::attachments

#pragma once
// The app's own URI scheme: serves the embedded page and carries the page's command calls.

#include <webkit2/webkit2.h>

#include <memory>

#include "shell/gtk/shared_context.h"

namespace tuvo::shell::gtk {

// Registers the scheme on `context` as a secure one. Requests arriving after the shared context
// is gone are answered with 503.
void register_app_scheme(WebKitWebContext* context, const std::weak_ptr<SharedContext>& shared);

}  // namespace tuvo::shell::gtk

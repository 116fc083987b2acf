#pragma once
// Runs script in a real page from C++ and waits for its answer, pumping the main loop.

#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "shell_gtk/gtk_harness.h"

namespace tuvo::testing {

// Runs `body` as an async function in the page and answers its result as JSON text; nothing when
// the script failed or did not answer in time.
inline std::optional<std::string> run_page_script(WebKitWebView* view, const std::string& body,
                                                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  struct Outcome {
    bool done = false;
    std::optional<std::string> json;
  };
  auto outcome = std::make_shared<Outcome>();
  const std::string wrapped = "const value = await (async () => {" + body + "})(); return JSON.stringify(value);";
  webkit_web_view_call_async_javascript_function(
      view, wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<std::shared_ptr<Outcome>*>(data);
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value != nullptr) {
          char* text = jsc_value_to_string(value);
          (*out)->json = text;
          g_free(text);
          g_object_unref(value);
        }
        if (error != nullptr) {
          std::fprintf(stderr, "page script failed: %s\n", error->message);
          g_error_free(error);
        }
        (*out)->done = true;
        delete out;
      },
      new std::shared_ptr<Outcome>(outcome));
  if (!pump_until([&] { return outcome->done; }, timeout)) return std::nullopt;
  return outcome->json;
}

// True once the view shows the app's page with its bridge in place.
inline bool app_page_ready(WebKitWebView* view) {
  return run_page_script(view,
                         "return location.href === 'tuvo://localhost/index.html' && typeof window.__TUVO__ === "
                         "'object' && document.readyState === 'complete';",
                         std::chrono::seconds(2)) == "true";
}

}  // namespace tuvo::testing

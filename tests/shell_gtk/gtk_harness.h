#pragma once
// An app on the real GTK backend under a private X server, with the test page in its windows.

#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/gtk/gtk_backend.h"

namespace tuvo::testing {

// Runs the main context until `done` holds or the timeout passes; returns whether it held.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Runs the main context for this long.
void pump_for(std::chrono::milliseconds duration);

// A window as the app builds them: frameless, transparent, on top and of a fixed size.
shell::WindowOptions window_options(const std::string& label, double w, double h, bool visible);

struct PageReport {
  std::string label;  // the window the report came from (as the backend saw it)
  Json value;
};

class GtkHarness {
 public:
  explicit GtkHarness(shell::SetupHook setup = {});
  ~GtkHarness();

  [[nodiscard]] bool ok() const { return app_ != nullptr; }
  [[nodiscard]] const std::string& error() const { return error_; }
  shell::App& app() { return *app_; }
  shell::gtk::GtkBackend& backend() { return *backend_; }

  // Waits for the first report that matches and takes it.
  std::optional<PageReport> take(const std::function<bool(const PageReport&)>& match,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(10));
  std::vector<PageReport> reports_now();
  // Asks the page in `label` to call a command (as JSON, or raw when `raw` is an object with
  // "type", "text" and "headers") and returns what the page saw.
  std::optional<Json> page_invoke(const std::string& label, const std::string& command, Json args = Json::object(),
                                  Json raw = nullptr);
  // Sends an instruction to a page and waits for its report with the same id.
  std::optional<Json> page_do(const std::string& label, const std::string& instruction, Json payload);
  std::vector<std::string> menu_choices();

 private:
  bool handle(shell::App& app, shell::Invocation& call);

  std::unique_ptr<shell::App> app_;
  shell::gtk::GtkBackend* backend_ = nullptr;
  std::string error_;
  std::mutex mutex_;
  std::vector<PageReport> reports_;
  std::vector<std::string> menu_choices_;
  int next_id_ = 1;
};

}  // namespace tuvo::testing

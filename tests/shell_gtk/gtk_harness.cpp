/*
 * Runs an app on the GTK backend inside a test and lets the test talk to its pages. An instruction
 * goes to a page as an event carrying an id, the page answers by calling the command "report", and
 * the handler stores that call in a list from which the test takes the match. The code here runs
 * the main context only inside its pumps, so a test has to wait for an answer rather than just
 * look for one. A failed build leaves no app, only the error text, so that has to be checked
 * first.
 */
#include "shell_gtk/gtk_harness.h"

#include <thread>

#include "shell_gtk/test_page.h"

namespace tuvo::testing {

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Pending events are drained before `done` is asked, and the deadline is looked at last, so the
  // condition is tested at least once even with a zero timeout.
  for (;;) {
    while (g_main_context_iteration(nullptr, FALSE) != FALSE) {
    }
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    g_usleep(1000);
  }
}

shell::WindowOptions window_options(const std::string& label, double w, double h, bool visible) {
  shell::WindowOptions o;
  o.label = label;
  o.title = "Tuvo";
  o.page = "index.html";
  o.width = w;
  o.height = h;
  o.resizable = false;
  o.visible = visible;
  o.transparent = true;
  o.decorations = false;
  o.always_on_top = true;
  o.shadow = false;
  return o;
}

void pump_for(std::chrono::milliseconds duration) {
  (void)pump_until([] { return false; }, duration);
}

GtkHarness::GtkHarness(shell::SetupHook setup) {
  shell::AppConfig config;
  config.product_name = "Tuvo Test";
  config.version = "0.0.1";
  config.identifier = "com.example.tuvo-test";
  config.content_security_policy = kTestPagePolicy;
  config.capabilities = {{"mascot", {"plugin:event|emit"}}, {"chat", {"plugin:event|emit"}}};
  config.assets = test_page_assets();
  config.devtools = std::getenv("TUVO_TEST_DEVTOOLS") != nullptr;

  auto backend = std::make_unique<shell::gtk::GtkBackend>();
  // Taken before the move below empties `backend`; the harness only borrows the object.
  backend_ = backend.get();
  shell::AppBuilder builder(std::move(config), std::move(backend));
  builder.invoke_handler([this](shell::App& app, shell::Invocation& call) { return handle(app, call); });
  builder.menu_handler([this](shell::App&, const std::string& id) {
    std::lock_guard lock(mutex_);
    menu_choices_.push_back(id);
  });
  if (setup) builder.setup(std::move(setup));
  auto built = builder.build();
  if (!built) {
    error_ = built.error();
    // The builder was given the backend and ends with this constructor, so the borrowed pointer
    // must not be kept.
    backend_ = nullptr;
    return;
  }
  app_ = std::move(*built);
}

GtkHarness::~GtkHarness() {
  // `app_` is declared before the mutex and the lists, so by default it would be destroyed after
  // them, while its handlers still refer to them. Resetting it here reverses that.
  app_.reset();
  pump_for(std::chrono::milliseconds(20));
}

bool GtkHarness::handle(shell::App& app, shell::Invocation& call) {
  if (call.command == "report") {
    std::lock_guard lock(mutex_);
    reports_.push_back({call.window_label, call.args});
    call.responder.resolve(nullptr);
    return true;
  }
  if (call.command == "echo") {
    call.responder.resolve(Json{{"args", call.args}, {"label", call.window_label}});
    return true;
  }
  if (call.command == "fail") {
    call.responder.reject("it failed");
    return true;
  }
  if (call.command == "raw_echo") {
    auto extra = call.headers.find("x-extra");
    call.responder.resolve_bytes(
        call.raw_body.value_or("<none>") + "|" + (extra != call.headers.end() ? extra->second : "<none>"),
        {{"x-answer", "yes"}});
    return true;
  }
  if (call.command == "headers") {
    call.responder.resolve(call.headers);
    return true;
  }
  if (call.command == "raw_length") {
    call.responder.resolve(call.raw_body ? call.raw_body->size() : 0);
    return true;
  }
  if (call.command == "later") {
    // Answered from a worker thread after the handler returned.
    app.spawn([responder = call.responder] {
      // The task holds its own copy of the responder, because `call` is only a reference.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      responder.resolve("late");
    });
    return true;
  }
  if (call.command == "dropped") return true;  // the responder dies unanswered
  return false;
}

std::optional<PageReport> GtkHarness::take(const std::function<bool(const PageReport&)>& match,
                                           std::chrono::milliseconds timeout) {
  std::optional<PageReport> found;
  pump_until(
      [&] {
        // `match` runs with the mutex held, so it must not call back into the harness's list
        // readers. Reports that don't match stay in order for later calls.
        std::lock_guard lock(mutex_);
        for (auto it = reports_.begin(); it != reports_.end(); ++it) {
          if (match(*it)) {
            found = *it;
            reports_.erase(it);
            return true;
          }
        }
        return false;
      },
      timeout);
  return found;
}

std::vector<PageReport> GtkHarness::reports_now() {
  std::lock_guard lock(mutex_);
  return reports_;
}

std::optional<Json> GtkHarness::page_do(const std::string& label, const std::string& instruction, Json payload) {
  const int id = next_id_++;
  payload["id"] = id;
  (void)app_->emit_to(label, instruction, payload);
  // Ids start at 1, so a report without one reads as -1 and is never taken here. A failed send is
  // not noticed separately; it ends as an empty result after the default timeout.
  auto report = take([&](const PageReport& r) { return r.value.value("id", -1) == id; });
  if (!report) return std::nullopt;
  return report->value;
}

std::optional<Json> GtkHarness::page_invoke(const std::string& label, const std::string& command, Json args, Json raw) {
  Json payload{{"command", command}, {"args", std::move(args)}};
  // Leaving the key out makes the page send `args` as JSON instead.
  if (!raw.is_null()) payload["raw"] = std::move(raw);
  return page_do(label, "test:invoke", std::move(payload));
}

std::vector<std::string> GtkHarness::menu_choices() {
  std::lock_guard lock(mutex_);
  return menu_choices_;
}

}  // namespace tuvo::testing

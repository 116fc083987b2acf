// Round trips across the page bridge in the real application against the floor (the bare
// WebKitGTK program with the same page and a bridge stand-in), timed on the native clock while
// the main loop blocks between events (no polling):
//   - command round trip: the real page in the mascot window calls a command 1,000 times in a
//     row; the time between two calls arriving at the native side is one whole round trip;
//   - event round trip: the native side sends an event, the page answers it with a command
//     call; the time from sending to the call's arrival.
// Each measurement runs in a fresh process under its own X server; tuvo and the floor take
// turns, and the ratios are taken pair by pair.
//
//   invoke_bench [--rounds 7] [--calls 1000]

#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app_gtk/page_js.h"
#include "common/pump.h"
#include "common/rounds.h"
#include "config/app_config.h"
#include "floor/floor_app.h"
#include "lib/run_app.h"
#include "lib/setup_app.h"
#include "listener/agent.h"
#include "shell/embedded_assets.h"
#include "shell/gtk/gtk_backend.h"
#include "shell_gtk/x_session.h"
#include "support/recording_launch_agent.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using tuvo::bench::Figures;

constexpr const char* kProbeCommand = "get_notice";

// Installed in the mascot's page: an event that the page answers with a command call, and a
// loop of calls one after the other.
constexpr const char* kPageProbe = R"JS(
const host = window.__TUVO__;
const own = host.onEvent;
const call = () => fetch(host.ipc + 'get_notice', {method: 'POST', headers: {'content-type': 'application/json'},
                                                   body: '{}'}).then((r) => r.text());
host.onEvent = (name, payload) => {
  if (name === 'bench:ping') { void call(); return; }
  if (own) own(name, payload);
};
window.__benchCalls = async (n) => { for (let i = 0; i < n; i++) await call(); return n; };
return true;
)JS";

// What a measurement needs of the program under test.
struct Subject {
  WebKitWebView* view = nullptr;          // the mascot window's view
  std::function<void(int)> send_ping;     // sends "bench:ping" to the mascot
  std::vector<Clock::time_point>* calls;  // arrival of each probe call from the mascot
};

double micros(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

void run_calls(WebKitWebView* view, int calls, bool& done) {
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "n", g_variant_new_int32(calls));
  webkit_web_view_call_async_javascript_function(
      view, "return await window.__benchCalls(n);", -1, g_variant_builder_end(&args), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer flag) {
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        if (value != nullptr) g_object_unref(value);
        *static_cast<bool*>(flag) = true;
      },
      &done);
}

std::optional<Figures> measure(Subject& subject, int calls) {
  // Let start-up work die down before timing.
  tuvo::bench::pump_for(1500ms);
  if (tuvo::testing::run_page_script(subject.view, kPageProbe) != "true") {
    std::fputs("the probe could not be installed\n", stderr);
    return std::nullopt;
  }

  auto& arrivals = *subject.calls;
  arrivals.clear();
  bool done = false;
  run_calls(subject.view, calls, done);
  if (!tuvo::bench::pump_until([&] { return done; }, 120s) || arrivals.size() < 2) return std::nullopt;
  std::vector<double> command;
  for (size_t i = 1; i < arrivals.size(); ++i) command.push_back(micros(arrivals[i] - arrivals[i - 1]));

  std::vector<double> event;
  for (int i = 0; i < calls; ++i) {
    arrivals.clear();
    const auto sent = Clock::now();
    subject.send_ping(i);
    if (!tuvo::bench::pump_until([&] { return !arrivals.empty(); }, 10s)) return std::nullopt;
    event.push_back(micros(arrivals.front() - sent));
    // The call's answer goes out before the next event.
    while (g_main_context_iteration(nullptr, FALSE) != FALSE) {
    }
  }
  using tuvo::bench::quantile;
  return Figures{{"command_median_us", quantile(command, 0.5)},
                 {"command_p99_us", quantile(command, 0.99)},
                 {"event_median_us", quantile(event, 0.5)},
                 {"event_p99_us", quantile(event, 0.99)}};
}

// The GTK backend with the page's command calls timed as they arrive, before the app sees them.
class TimedBackend : public tuvo::shell::Backend {
 public:
  explicit TimedBackend(std::vector<Clock::time_point>& calls)
      : inner_(std::make_unique<tuvo::shell::gtk::GtkBackend>()), calls_(calls) {}
  tuvo::shell::gtk::GtkBackend& gtk() { return *inner_; }

  tuvo::Status init(const tuvo::shell::AppConfig& config, tuvo::shell::BackendHooks hooks) override {
    hooks.on_invoke = [this, invoke = std::move(hooks.on_invoke)](tuvo::shell::Invocation call) {
      if (call.command == kProbeCommand && call.window_label == "mascot") calls_.push_back(Clock::now());
      invoke(std::move(call));
    };
    return inner_->init(config, std::move(hooks));
  }
  tuvo::Result<tuvo::shell::Window*> create_window(const tuvo::shell::WindowOptions& options) override {
    return inner_->create_window(options);
  }
  [[nodiscard]] tuvo::shell::Window* find_window(std::string_view label) const override {
    return inner_->find_window(label);
  }
  [[nodiscard]] std::vector<tuvo::shell::Window*> windows() const override { return inner_->windows(); }
  tuvo::Result<std::vector<tuvo::shell::Monitor>> available_monitors() override { return inner_->available_monitors(); }
  tuvo::Result<std::optional<tuvo::shell::Monitor>> primary_monitor() override { return inner_->primary_monitor(); }
  tuvo::Status send_event(tuvo::shell::Window& window, std::string_view event, const tuvo::Json& payload) override {
    return inner_->send_event(window, event, payload);
  }
  tuvo::Status create_tray(const tuvo::shell::TrayOptions& options) override { return inner_->create_tray(options); }
  void show_message_dialog(const tuvo::shell::MessageDialog& dialog, tuvo::shell::MessageDialogCallback done) override {
    inner_->show_message_dialog(dialog, std::move(done));
  }
  void show_file_dialog(const tuvo::shell::FileDialog& dialog, tuvo::shell::FileDialogCallback done) override {
    inner_->show_file_dialog(dialog, std::move(done));
  }
  void set_accessory_mode() override { inner_->set_accessory_mode(); }
  void post(std::function<void()> fn) override { inner_->post(std::move(fn)); }
  int run(std::function<void()> on_ready) override { return inner_->run(std::move(on_ready)); }
  void quit(int code) override { inner_->quit(code); }

 private:
  std::unique_ptr<tuvo::shell::gtk::GtkBackend> inner_;
  std::vector<Clock::time_point>& calls_;
};

int measure_tuvo(int calls) {
  const auto data = std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "com.quessasoftware.tuvo";
  std::filesystem::create_directories(data);
  std::ofstream(data / "setup.json")
      << R"({"version":1,"consent":true,"steps":{"welcome":"done","ollama":"done","llm":"done","stt":"done","microphone":"done","summon":"done"},"repair":false})";
  std::vector<Clock::time_point> arrivals;
  auto backend = std::make_unique<TimedBackend>(arrivals);
  auto* timed = backend.get();
  auto app = tuvo::app::build_main_app(tuvo::config::generate_configuration(tuvo::shell::embedded_page_assets()),
                                       std::move(backend));
  // The page registers the summon listener at start; this program is no listener.
  if (app) {
    (*app)->manage(std::make_shared<tuvo::listener::LaunchAgent>(tuvo::listener::LaunchAgent{
        std::make_shared<tuvo::test::RecordingLaunchAgent>(std::filesystem::path(std::getenv("HOME")))}));
  }
  if (!app || !tuvo::app::setup_app(**app).ok()) {
    std::fputs("the app did not start\n", stderr);
    return 1;
  }
  Subject subject;
  subject.view = timed->gtk().gtk_window("mascot")->web_view();
  subject.calls = &arrivals;
  subject.send_ping = [&](int i) { (void)(*app)->emit_to("mascot", "bench:ping", i); };
  WebKitWebView* chat = timed->gtk().gtk_window("chat")->web_view();
  if (!tuvo::testing::pump_until(
          [&] { return tuvo::testing::app_page_ready(subject.view) && tuvo::testing::app_page_ready(chat); }, 20s)) {
    return 1;
  }
  auto figures = measure(subject, calls);
  if (!figures) return 1;
  tuvo::bench::report_figures(*figures);
  std::_Exit(0);  // the app's own shutdown is not measured
}

int measure_floor(int calls) {
  if (!tuvo::bench::start_floor_gtk()) return 1;
  tuvo::bench::FloorApp floor(tuvo::bench::embedded_page(tuvo::shell::embedded_page_assets()));
  std::vector<Clock::time_point> arrivals;
  floor.on_call([&](const std::string& label, const std::string& command) {
    if (command == kProbeCommand && label == "mascot") arrivals.push_back(Clock::now());
  });
  if (!tuvo::bench::pump_until([&] { return floor.loaded(); }, 20s)) return 1;
  Subject subject;
  subject.view = floor.view("mascot");
  subject.calls = &arrivals;
  subject.send_ping = [&](int i) { floor.send_event("mascot", "bench:ping", std::to_string(i)); };
  auto figures = measure(subject, calls);
  if (!figures) return 1;
  tuvo::bench::report_figures(*figures);
  std::_Exit(0);
}

int measure_once(const std::string& program, int calls) {
  tuvo::testing::XSession session;
  if (!session.ok()) {
    std::fprintf(stderr, "no X session: %s\n", session.error().c_str());
    return 1;
  }
  return program == "tuvo" ? measure_tuvo(calls) : measure_floor(calls);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 7;
  int calls = 1000;
  std::string once;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
    if (flag == "--calls") calls = std::max(2, std::atoi(argv[i + 1]));
    if (flag == "--once") once = argv[i + 1];
  }
  if (!once.empty()) return measure_once(once, calls);

  const std::string self = tuvo::bench::self_path();
  const std::vector<std::string> programs{"tuvo", "floor"};
  std::vector<std::pair<Figures, Figures>> pairs;
  for (int round = 0; round < rounds; ++round) {
    std::map<std::string, Figures> result;
    for (size_t k = 0; k < programs.size(); ++k) {
      const auto& program = programs[(k + static_cast<size_t>(round)) % programs.size()];
      auto figures = tuvo::bench::run_child({self, "--once", program, "--calls", std::to_string(calls)});
      if (!figures) {
        std::fprintf(stderr, "round %d: %s failed\n", round + 1, program.c_str());
        break;
      }
      result[program] = *figures;
    }
    if (result.size() != programs.size()) continue;
    const auto& t = result["tuvo"];
    const auto& f = result["floor"];
    std::printf(
        "round %d: command median %.0f / %.0f us, p99 %.0f / %.0f us; event median %.0f / %.0f us, "
        "p99 %.0f / %.0f us (tuvo / floor)\n",
        round + 1, t.at("command_median_us"), f.at("command_median_us"), t.at("command_p99_us"), f.at("command_p99_us"),
        t.at("event_median_us"), f.at("event_median_us"), t.at("event_p99_us"), f.at("event_p99_us"));
    std::fflush(stdout);
    pairs.emplace_back(t, f);
  }
  if (pairs.empty()) return 1;

  std::printf(
      "\n%zu interleaved rounds of %d calls and %d events; medians, and tuvo/floor pair by pair "
      "(min / median / max)\n",
      pairs.size(), calls, calls);
  std::printf("%-28s %10s %10s   %s\n", "figure", "tuvo", "floor", "tuvo/floor");
  const std::vector<std::pair<const char*, const char*>> rows{{"command round trip, median", "command_median_us"},
                                                              {"command round trip, p99", "command_p99_us"},
                                                              {"event round trip, median", "event_median_us"},
                                                              {"event round trip, p99", "event_p99_us"}};
  for (const auto& [label, key] : rows) {
    std::vector<double> ours, theirs, ratio;
    for (const auto& [t, f] : pairs) {
      ours.push_back(t.at(key));
      theirs.push_back(f.at(key));
      ratio.push_back(t.at(key) / f.at(key));
    }
    std::printf("%-28s %7.0f us %7.0f us   %s\n", label, tuvo::bench::spread_of(ours).median,
                tuvo::bench::spread_of(theirs).median,
                tuvo::bench::format_spread(tuvo::bench::spread_of(ratio)).c_str());
  }
  return 0;
}

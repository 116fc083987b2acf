// Round trips of page-to-native command calls in the real application: 1,000 sequential calls
// from the real page in its real window, timed in the page.
//
//   invoke_bench [calls]     (default 1000)

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "app_gtk/page_js.h"
#include "config/app_config.h"
#include "lib/run_app.h"
#include "lib/setup_app.h"
#include "listener/agent.h"
#include "shell/embedded_assets.h"
#include "shell/gtk/gtk_backend.h"
#include "shell_gtk/gtk_harness.h"
#include "shell_gtk/x_session.h"
#include "support/recording_launch_agent.h"

namespace {

using tuvo::Json;
using tuvo::testing::run_page_script;

}  // namespace

// The order of the steps matters: the X session comes first, then the setup file, then the app,
// and only then the timed script. Each failure that is checked on the way prints to standard error
// and returns 1 before any figures are printed.
int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::atoi(argv[1]) : 1000;
  tuvo::testing::XSession session;
  if (!session.ok()) {
    std::fprintf(stderr, "no X session: %s\n", session.error().c_str());
    return 1;
  }
  const auto data = std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "com.quessasoftware.tuvo";
  std::filesystem::create_directories(data);
  // The temporary stream closes at the end of this statement, so the file is fully written before
  // the app is built. It marks each listed setup step as done.
  std::ofstream(data / "setup.json")
      << R"({"version":1,"consent":true,"steps":{"welcome":"done","ollama":"done","llm":"done","stt":"done","microphone":"done","summon":"done"},"repair":false})";

  auto backend = tuvo::shell::make_gtk_backend();
  // The plain pointer is taken before the backend is moved into the app. It owns nothing and is
  // good only while the backend lives.
  auto* gtk = static_cast<tuvo::shell::gtk::GtkBackend*>(backend.get());
  auto app = tuvo::app::build_main_app(tuvo::config::generate_configuration(tuvo::shell::embedded_page_assets()),
                                       std::move(backend));
  // The page registers the summon listener at start; this program is no listener.
  if (app) {
    (*app)->manage(std::make_shared<tuvo::listener::LaunchAgent>(tuvo::listener::LaunchAgent{
        std::make_shared<tuvo::test::RecordingLaunchAgent>(std::filesystem::path(std::getenv("HOME")))}));
  }
  // The test for app comes first because setup_app dereferences it. The recording launch agent is
  // already managed by then.
  if (!app || !tuvo::app::setup_app(**app).ok()) {
    std::fputs("the app did not start\n", stderr);
    return 1;
  }
  WebKitWebView* view = gtk->gtk_window("chat")->web_view();
  tuvo::testing::pump_until([&] { return tuvo::testing::app_page_ready(view); }, std::chrono::seconds(20));

  // Each call is awaited before the next starts, and its time includes reading the reply's body.
  // The total is taken before the sort, so sorting is not counted. The sort needs its comparator
  // because JavaScript otherwise orders numbers as text. With 1000 calls the median is times[500],
  // p99 is times[990] and max is times[999].
  const std::string loop = "const times = []; const start = performance.now(); for (let i = 0; i < " +
                           std::to_string(calls) +
                           "; i++) { const t0 = performance.now(); const r = await fetch(window.__TUVO__.ipc + "
                           "'get_notice', {method: 'POST', headers: {'content-type': 'application/json'}, body: '{}'});"
                           " await r.text(); times.push(performance.now() - t0); }"
                           " const total = performance.now() - start; times.sort((a, b) => a - b); return {mean: total "
                           "/ times.length, median: times[Math.floor(times.length / 2)],"
                           " p99: times[Math.floor(times.length * 0.99)], max: times[times.length - 1]};";
  auto result = run_page_script(view, loop, std::chrono::seconds(120));
  if (!result) {
    std::fputs("the calls did not finish\n", stderr);
    return 1;
  }
  const Json figures = Json::parse(*result);
  // The page's clock has a resolution of about 1 ms, so the mean comes from the whole run.
  std::printf("invoke round trip over %d calls: mean %.3f ms, median %.0f ms, p99 %.0f ms, max %.0f ms\n", calls,
              figures["mean"].get<double>(), figures["median"].get<double>(), figures["p99"].get<double>(),
              figures["max"].get<double>());
  std::fflush(stdout);
  // _Exit runs no destructors and flushes no streams, so the app is not torn down and the flush
  // above is what gets the line out.
  std::_Exit(0);
}

// The real application (its configuration, embedded page, plugins, dispatcher and start-up) on
// the real GTK window system under a private X server. JavaScript run in the real page calls
// the back end exactly as the page's own host module does.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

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

namespace tuvo {
namespace {

namespace fs = std::filesystem;
using testing::pump_for;
using testing::pump_until;

// A loopback listener that counts the connections it is offered.
class ConnectionCounter {
 public:
  ConnectionCounter() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    // The port stays zero, so bind takes a free one from the system and getsockname reads it back
    // below. Tests therefore never clash over a fixed port.
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    ::listen(fd_, 8);
    // Each client is counted and closed at once without an answer. The loop ends only when accept
    // fails, which is how the destructor stops it.
    thread_ = std::thread([this] {
      for (;;) {
        int client = ::accept(fd_, nullptr, nullptr);
        if (client < 0) return;
        ++count_;
        ::close(client);
      }
    });
  }
  ConnectionCounter(const ConnectionCounter&) = delete;
  ConnectionCounter& operator=(const ConnectionCounter&) = delete;
  // The thread normally sits blocked in accept. Shutting the listening socket down makes that call
  // fail, so the loop returns and the join can finish; joining first would wait forever.
  ~ConnectionCounter() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] int count() const { return count_.load(); }

 private:
  int fd_ = -1;
  int port_ = 0;
  // Atomic because the accept thread increments it while the test's thread reads it.
  std::atomic<int> count_{0};
  std::thread thread_;
};

class RealApp : public ::testing::Test {
 protected:
  static void start_suite() {
    session_ = new testing::XSession();
    ASSERT_TRUE(session_->ok()) << session_->error();
    // A finished first-run setup, so the chat panel stays hidden at start.
    const fs::path data = fs::path(std::getenv("XDG_DATA_HOME")) / "com.quessasoftware.tuvo";
    fs::create_directories(data);
    std::ofstream(data / "setup.json")
        << R"({"version":1,"consent":true,"steps":{"welcome":"done","ollama":"done","llm":"done","stt":"done","microphone":"done","summon":"done"},"repair":false})";

    auto backend = shell::make_gtk_backend();
    backend_ = static_cast<shell::gtk::GtkBackend*>(backend.get());
    auto built = app::build_main_app(config::generate_configuration(shell::embedded_page_assets()), std::move(backend));
    ASSERT_TRUE(built.ok()) << built.error();
    app_ = built->release();
    // The page registers the summon listener at start; this app's executable is a test.
    app_->manage(std::make_shared<listener::LaunchAgent>(
        listener::LaunchAgent{std::make_shared<test::RecordingLaunchAgent>(fs::path(std::getenv("HOME")))}));
    auto ready = app::setup_app(*app_);
    ASSERT_TRUE(ready.ok()) << ready.error();
    for (const char* label : {"mascot", "chat"}) {
      ASSERT_TRUE(pump_until([&] { return page_ready(label); }, std::chrono::seconds(20))) << label;
    }
    suite_ready_ = true;
  }

  // The first test sets the suite up, not SetUpTestSuite: GoogleTest skips every test of a suite
  // whose set-up failed, and CTest would count them as skipped, not failed.
  void SetUp() override {
    if (!suite_started) {
      suite_started = true;
      start_suite();
    }
    ASSERT_TRUE(suite_ready_) << "the app's set-up failed (see the first test)";
  }

  static void TearDownTestSuite() {
    // The app is left to the process's end: its windows and web processes go with it.
    delete session_;
    session_ = nullptr;
  }

  static WebKitWebView* view(const char* label) { return backend_->gtk_window(label)->web_view(); }

  static bool page_ready(const char* label) { return testing::app_page_ready(view(label)); }

  // The body is the inside of an async function, so it may await and must return its value. With
  // no return the answer is the text undefined, which is not JSON, and this is why scripts run
  // only for their effect end in return true.
  static std::optional<std::string> run_js(const char* label, const std::string& body,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return testing::run_page_script(view(label), body, timeout);
  }

  // The page's own way to call a command.
  static Json invoke(const char* label, const std::string& command, const Json& args = Json::object()) {
    // The arguments are dumped twice: once to JSON text, then to a quoted JavaScript string
    // holding that text. {"x":0} thus appears in the script as "{\"x\":0}". The command is quoted
    // likewise and then URL-encoded, as names like plugin:http|fetch contain reserved characters.
    const std::string body =
        "const r = await fetch(window.__TUVO__.ipc + encodeURIComponent(" + Json(command).dump() +
        "), {method: 'POST', headers: {'content-type': 'application/json'}, body: " + Json(args.dump()).dump() +
        "}); return {ok: r.headers.get('x-tuvo-ok') === '1', status: r.status, body: await "
        "r.text()};";
    auto result = run_js(label, body);
    // A null answer means the script itself failed or timed out. A command that was refused still
    // gives an object, with ok false.
    if (!result) return nullptr;
    Json answer = Json::parse(*result);
    // Exceptions are off, so a body that is not JSON becomes a discarded value instead of ending
    // the test with a parse error.
    answer["body"] = Json::parse(answer["body"].get<std::string>(), nullptr, false);
    return answer;
  }

  // Wraps the page's event handler once and passes every event on to the previous one. Calling it
  // again only empties the list, so each test starts from nothing without stacking wrappers. Only
  // names starting with test: are kept, which leaves the app's own events out of the exact
  // comparisons.
  static void record_events(const char* label) {
    ASSERT_TRUE(run_js(label,
                       "if (!window.__seen) { window.__seen = []; const prev = window.__TUVO__.onEvent;"
                       " window.__TUVO__.onEvent = (n, p) => { if (n.startsWith('test:')) window.__seen.push([n, p]);"
                       " if (prev) prev(n, p); }; } window.__seen.length = 0; return true;"));
  }

  // A failed script gives null, which counts as empty with size 0, so a pump_until built on this
  // simply tries again.
  static Json seen(const char* label) { return Json::parse(run_js(label, "return window.__seen;").value_or("null")); }

  static inline bool suite_started = false;
  static inline bool suite_ready_ = false;
  static testing::XSession* session_;
  static shell::gtk::GtkBackend* backend_;
  static shell::App* app_;
};

testing::XSession* RealApp::session_ = nullptr;
shell::gtk::GtkBackend* RealApp::backend_ = nullptr;
shell::App* RealApp::app_ = nullptr;

TEST_F(RealApp, BothWindowsShowThePageFromTheAppsScheme) {
  for (const char* label : {"mascot", "chat"}) {
    EXPECT_STREQ(webkit_web_view_get_uri(view(label)), "tuvo://localhost/index.html") << label;
    // Both pages have the same address; the label in the bridge is what tells them apart.
    EXPECT_EQ(Json::parse(*run_js(label, "return window.__TUVO__.label;")), label);
  }
  EXPECT_TRUE(*app_->get_window("mascot")->is_visible());
  EXPECT_FALSE(*app_->get_window("chat")->is_visible());
}

// The idle depends on it: a hidden window's page runs no animation and renders no frame. The
// shown one gets frames; a loaded machine may give them slowly, so it waits for a few of them
// (up to 8 s) and holds the hidden one to the same time.
TEST_F(RealApp, OnlyTheShownWindowRendersFrames) {
  // The script expects wanted and limit to be declared in front of it. It ends at whichever comes
  // first, the wanted number of frames or the timer, so a page without frames still answers.
  const std::string frames =
      "let frames = 0; const start = performance.now(); await new Promise((done) => {"
      " const tick = () => { if (++frames >= wanted) done(); else requestAnimationFrame(tick); };"
      " requestAnimationFrame(tick); setTimeout(done, limit); });"
      " return {hidden: document.hidden, frames, ms: performance.now() - start};";
  const Json mascot = Json::parse(
      run_js("mascot", "const wanted = 5, limit = 8000; " + frames, std::chrono::seconds(20)).value_or("null"));
  ASSERT_TRUE(mascot.is_object()) << mascot;
  EXPECT_EQ(mascot["hidden"], false);
  EXPECT_GE(mascot["frames"].get<int>(), 5) << mascot;
  // The hidden page is watched as long as the shown one needed, but at least 500 ms: 80 ms for the
  // mascot still gives the chat 500, while 1200 ms gives it 1200.
  const int waited = std::max(500, static_cast<int>(mascot["ms"].get<double>()));
  const Json chat = Json::parse(
      run_js("chat", "const wanted = 1, limit = " + std::to_string(waited) + "; " + frames, std::chrono::seconds(20))
          .value_or("null"));
  ASSERT_TRUE(chat.is_object()) << chat;
  EXPECT_EQ(chat["hidden"], true);
  EXPECT_EQ(chat["frames"], 0) << chat;
}

TEST_F(RealApp, CommandsReachTheDispatcherWithResultsAndFailures) {
  auto settings = invoke("chat", "get_settings");
  ASSERT_TRUE(settings["ok"]) << settings.dump();
  EXPECT_EQ(settings["body"]["summon"]["chord"], "CommandOrControl+Shift+Y");

  auto unknown = invoke("mascot", "no_such_command");
  EXPECT_FALSE(unknown["ok"]);
  EXPECT_EQ(unknown["body"], "Command no_such_command not found");

  // The call leaves out tokensOut, and the error has to name the missing field.
  auto bad = invoke("chat", "savings_record", Json{{"tokensIn", 10}});
  EXPECT_FALSE(bad["ok"]);
  EXPECT_NE(bad["body"].get<std::string>().find("tokensOut"), std::string::npos) << bad.dump();

  auto refused = invoke("chat", "plugin:window|set_position", Json{{"x", 0}, {"y", 0}});
  EXPECT_FALSE(refused["ok"]) << refused.dump();
}

TEST_F(RealApp, ABackEndEventReachesOnlyTheWindowItNames) {
  record_events("mascot");
  record_events("chat");
  ASSERT_TRUE(app_->emit_to("mascot", "test:only-mascot", Json{{"n", 1}}).ok());
  ASSERT_TRUE(pump_until([] { return !seen("mascot").empty(); }));
  pump_for(std::chrono::milliseconds(300));  // on purpose: the event sent to the chat too would arrive in it
  EXPECT_EQ(seen("mascot"), Json::parse(R"([["test:only-mascot", {"n": 1}]])"));
  // A failed script would give null here, not an empty array, so this also proves that the chat's
  // page answered.
  EXPECT_EQ(seen("chat"), Json::array());
}

TEST_F(RealApp, APageEmitReachesBothWindowsInOrder) {
  record_events("mascot");
  record_events("chat");
  // Each fetch is awaited before the next starts, so the emits leave in the order 0 to 4. The chat
  // is the sender and must receive its own events as well.
  ASSERT_TRUE(run_js("chat",
                     "for (let i = 0; i < 5; i++) { await fetch(window.__TUVO__.ipc + "
                     "encodeURIComponent('plugin:event|emit'), {method: 'POST', headers: {'content-type': "
                     "'application/json'}, body: JSON.stringify({event: 'test:order', payload: i})}); } return true;"));
  ASSERT_TRUE(pump_until([] { return seen("mascot").size() == 5 && seen("chat").size() == 5; }));
  for (const char* label : {"mascot", "chat"}) {
    const Json events = seen(label);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(events[i], (Json::array({"test:order", i}))) << label;
  }
}

TEST_F(RealApp, RequestsOutsideTheHttpScopeAreRefusedBeforeAnyConnection) {
  ConnectionCounter counter;
  const std::vector<std::string> urls = {"http://127.0.0.1:" + std::to_string(counter.port()) + "/api/tags",
                                         "http://localhost:11434/api/tags", "http://user@127.0.0.1:11434/api/tags",
                                         "https://127.0.0.1:11434/api/tags"};
  for (const auto& url : urls) {
    auto answer =
        invoke("mascot", "plugin:http|fetch", Json{{"url", url}, {"method", "GET"}, {"headers", Json::array()}});
    EXPECT_FALSE(answer["ok"]) << url << " " << answer.dump();
  }
  pump_for(std::chrono::milliseconds(200));  // on purpose: a connection made after all would arrive in it
  EXPECT_EQ(counter.count(), 0);
}

TEST_F(RealApp, NavigationAwayFromTheAppIsRefused) {
  ConnectionCounter counter;
  const std::string target = "http://127.0.0.1:" + std::to_string(counter.port()) + "/";
  // Assigning href only starts the navigation, so the script can still return its answer from the
  // current page.
  ASSERT_TRUE(run_js("chat", "window.location.href = " + Json(target).dump() + "; return true;"));
  pump_for(std::chrono::milliseconds(800));  // on purpose: a navigation that went ahead would show by now
  EXPECT_STREQ(webkit_web_view_get_uri(view("chat")), "tuvo://localhost/index.html");
  // The address alone would not show a request that was sent and then dropped; the counter does.
  EXPECT_EQ(counter.count(), 0);
}

}  // namespace
}  // namespace tuvo

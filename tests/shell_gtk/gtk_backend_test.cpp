// The GTK backend in real windows under a private X server.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "shell_gtk/fake_keyboard.h"
#include "shell_gtk/fake_pointer.h"
#include "shell_gtk/gtk_harness.h"
#include "shell_gtk/test_page.h"
#include "shell_gtk/x_session.h"
#include "support/private_x_server.h"

// After the GTK headers: Xlib's names clash with ours.
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>
#undef Status

namespace tuvo::testing {
namespace {

using namespace std::chrono_literals;
using shell::WindowEvent;
using shell::WindowEventType;

// Null until XEnvironment::SetUp has run, and still null in a death test's child process, where
// SetUp returns early. Tests that need the X session check the pointer before they read ok() or
// error().
XSession* g_session = nullptr;

// GoogleTest runs SetUp before the first suite and TearDown after the last one. The session
// therefore outlives the GtkHarness, which TearDownTestSuite deletes, and windows are closed while
// their X server is still there.
class XEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // A death test's child process checks a start without any display.
    if (!GTEST_FLAG_GET(internal_run_death_test).empty()) return;
    // A session that failed to start is kept as well: start_suite and the signal test ask it for
    // ok() and error(), so the cause appears in the message of a failed test.
    g_session = new XSession();
  }
  void TearDown() override {
    // Where SetUp returned early the pointer is null, and deleting null does nothing.
    delete g_session;
    g_session = nullptr;
  }
};

// The initializer registers the environment during static initialization, before RUN_ALL_TESTS
// looks for environments. GoogleTest takes ownership of the object and deletes it, so no code here
// may. The constant itself is not read, hence maybe_unused.
[[maybe_unused]] const auto* const kXEnvironment = ::testing::AddGlobalTestEnvironment(new XEnvironment);

Json body_of(const Json& report) {
  return Json::parse(report.at("body").get<std::string>());
}

// One app with the two windows of the real app, shared by the tests of this suite.
class GtkWindows : public ::testing::Test {
 protected:
  // A failing ASSERT returns from this function only, not from the test that called it. That is
  // why success is recorded in suite_ready as the last step and SetUp checks the flag afterwards.
  static void start_suite() {
    ASSERT_NE(g_session, nullptr);
    ASSERT_TRUE(g_session->ok()) << g_session->error();
    harness = new GtkHarness();
    ASSERT_TRUE(harness->ok()) << harness->error();
    // The mascot starts visible and the chat hidden. The geometry test relies on both states: it
    // expects the mascot on screen without showing it, and uses the chat as its hidden window.
    auto mascot = harness->app().create_window(window_options("mascot", 184, 184, true));
    ASSERT_TRUE(mascot) << mascot.error();
    auto chat = harness->app().create_window(window_options("chat", 420, 560, false));
    ASSERT_TRUE(chat) << chat.error();
    // The pages load independently, so the reports are picked by label and not by arrival. Waiting
    // in this fixed order puts the mascot's report at index 0 and the chat's at index 1, which
    // EachPageGetsItsOwnLabelAndTheBridge depends on.
    for (const char* label : {"mascot", "chat"}) {
      auto ready =
          harness->take([&](const PageReport& r) { return r.label == label && r.value.value("kind", "") == "ready"; });
      ASSERT_TRUE(ready) << "no ready report from " << label;
      ready_reports.push_back(ready->value);
    }
    suite_ready = true;
  }
  static void TearDownTestSuite() {
    // Runs after the last test of the suite and before the next suite starts, so this harness is
    // gone when the signal test builds its own.
    delete harness;
    harness = nullptr;
  }

  // A window keeps its event handlers for good, past the test that added them: a handler owns
  // what it records.
  static shell::Window& window(const std::string& label) { return *harness->app().get_window(label); }

  // The first test sets the suite up, not SetUpTestSuite: GoogleTest skips every test of a suite
  // whose set-up failed, and CTest would count them as skipped, not failed.
  void SetUp() override {
    // The flag is set before the attempt, so a failed set-up is tried once. The first test then
    // carries the real cause, and the later ones fail at once on suite_ready instead of waiting
    // for the windows again.
    if (!suite_started) {
      suite_started = true;
      start_suite();
    }
    ASSERT_TRUE(suite_ready) << "the windows' set-up failed (see the first test)";
  }

  // Shared by the whole suite, so window positions, visibility, event handlers and menu choices
  // carry over from one test to the next. A test should put a window into the state it needs
  // first, and hide or restore what others would trip over.
  static inline GtkHarness* harness = nullptr;
  static inline std::vector<Json> ready_reports;
  static inline bool suite_started = false;
  static inline bool suite_ready = false;
};

TEST_F(GtkWindows, EachPageGetsItsOwnLabelAndTheBridge) {
  ASSERT_EQ(ready_reports.size(), 2u);
  EXPECT_EQ(ready_reports[0]["label"], "mascot");
  EXPECT_EQ(ready_reports[1]["label"], "chat");
  for (const auto& ready : ready_reports) {
    EXPECT_EQ(ready["ipc"], "tuvo://localhost/__tuvo_ipc/");
    EXPECT_EQ(ready["frozen"], true);
  }
}

// Counts the direct children of this process whose name is that of WebKit's web process. The
// kernel lists children per thread, under the thread that started them, so every thread of the
// process is visited; looking at the main thread alone could miss a child started by another.
int web_processes() {
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream children(task.path() / "children");
    pid_t pid = 0;
    while (children >> pid) {
      // A child that ended since the list was read leaves nothing to open: the name stays empty
      // and is not counted.
      std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
      std::string name;
      std::getline(comm, name);
      // Linux keeps at most 15 characters of a process name, so the 16 letters of WebKitWebProcess
      // arrive without the last one. Comparing with the full name would count nothing.
      count += name.rfind("WebKitWebProces", 0) == 0;
    }
  }
  return count;
}

TEST_F(GtkWindows, BothViewsShareOneWebProcessAndTheAppsSettings) {
  EXPECT_EQ(web_processes(), 1);
  for (const char* label : {"mascot", "chat"}) {
    auto* window = harness->backend().gtk_window(label);
    WebKitWebView* view = window->web_view();
    EXPECT_STREQ(webkit_web_view_get_default_content_security_policy(view), kTestPagePolicy) << label;
    // The expected value follows the environment: TUVO_TEST_DEVTOOLS counts as on as soon as it is
    // set, whatever its value, even an empty one.
    EXPECT_EQ(webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view)),
              std::getenv("TUVO_TEST_DEVTOOLS") != nullptr);
    GdkVisual* visual = gtk_widget_get_visual(GTK_WIDGET(window->gtk_window()));
    EXPECT_EQ(gdk_visual_get_depth(visual), 32) << label << ": a transparent window needs an alpha channel";
    EXPECT_FALSE(gtk_window_get_decorated(window->gtk_window()));
    EXPECT_FALSE(gtk_window_get_resizable(window->gtk_window()));
  }
  // Called with the windows already open, so the loop below checks that the mode reaches existing
  // windows. It stays on for the tests that follow.
  harness->app().set_accessory_mode();
  for (auto* window : harness->backend().windows()) {
    auto* gtk = static_cast<shell::gtk::GtkWebWindow*>(window)->gtk_window();
    EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(gtk));
    EXPECT_TRUE(gtk_window_get_skip_pager_hint(gtk));
  }
  // The engine keeps nothing on disk: there is nothing of it to leave behind.
  EXPECT_TRUE(webkit_website_data_manager_is_ephemeral(
      webkit_web_context_get_website_data_manager(harness->backend().web_context())));
}

TEST_F(GtkWindows, PageCallsGetResultsAndFailures) {
  // The accented letter and the inner quotes have to survive being encoded as JSON on the way out
  // and again on the way back.
  auto echo = harness->page_invoke("chat", "echo", {{"text", "hé \"quoted\""}, {"n", 3}});
  ASSERT_TRUE(echo);
  EXPECT_EQ((*echo)["status"], 200);
  // The page reports ok as the string 1 or 0, not as a JSON boolean, so these checks compare
  // strings.
  EXPECT_EQ((*echo)["ok"], "1");
  EXPECT_EQ((*echo)["type"], "application/json");
  // The label comes from the web view the call came from.
  EXPECT_EQ(body_of(*echo), (Json{{"args", {{"text", "hé \"quoted\""}, {"n", 3}}}, {"label", "chat"}}));

  auto headers = harness->page_invoke("chat", "headers");
  ASSERT_TRUE(headers);
  // Header names arrive in lower case.
  EXPECT_EQ(body_of(*headers).value("content-type", ""), "application/json");

  auto failed = harness->page_invoke("mascot", "fail");
  ASSERT_TRUE(failed);
  // A command's own failure arrives as status 400 with its message as a JSON string, the same
  // shape a page gets for arguments that do not parse.
  EXPECT_EQ((*failed)["status"], 400);
  EXPECT_EQ((*failed)["ok"], "0");
  EXPECT_EQ(body_of(*failed), "it failed");

  auto unknown = harness->page_invoke("mascot", "no_such_command");
  ASSERT_TRUE(unknown);
  EXPECT_EQ((*unknown)["ok"], "0");
  EXPECT_EQ(body_of(*unknown), "Command no_such_command not found");

  auto later = harness->page_invoke("mascot", "later");
  ASSERT_TRUE(later);
  EXPECT_EQ(body_of(*later), "late");

  auto dropped = harness->page_invoke("mascot", "dropped");
  ASSERT_TRUE(dropped);
  // Just the failure is pinned down here: status and wording are left open, unlike those of the
  // fail and no_such_command calls above.
  EXPECT_EQ((*dropped)["ok"], "0");

  auto not_allowed = harness->page_invoke("mascot", "plugin:window|set_position");
  ASSERT_TRUE(not_allowed);
  EXPECT_EQ((*not_allowed)["ok"], "0");
}

TEST_F(GtkWindows, RawBodiesTravelWithTheirHeaders) {
  auto raw = harness->page_invoke(
      "chat", "raw_echo", nullptr,
      {{"type", "application/octet-stream"}, {"text", "bytes\u00e9"}, {"headers", {{"X-Extra", "v1"}}}});
  ASSERT_TRUE(raw);
  EXPECT_EQ((*raw)["status"], 200);
  EXPECT_EQ((*raw)["ok"], "1");
  EXPECT_EQ((*raw)["type"], "application/octet-stream");
  EXPECT_EQ((*raw)["answer"], "yes");
  // The answer joins the sent text and the value of X-Extra with a bar, so this one comparison
  // shows that body and request header both arrived. The accented letter would expose a change of
  // encoding on the way.
  EXPECT_EQ((*raw)["body"], "bytes\u00e9|v1");

  // 5 << 20 is 5,242,880 characters. The letter x takes one byte in UTF-8, so the length the
  // command reports can be compared with big.size() directly.
  const std::string big(5 << 20, 'x');
  auto large = harness->page_invoke("chat", "raw_length", nullptr, {{"type", "text/plain"}, {"text", big}});
  ASSERT_TRUE(large);
  EXPECT_EQ(body_of(*large), big.size());

  // The body is labelled as JSON, so it has to parse. The text/plain body above went through
  // without being JSON.
  auto broken = harness->page_invoke("chat", "echo", nullptr, {{"type", "application/json"}, {"text", "{not json"}});
  ASSERT_TRUE(broken);
  EXPECT_EQ((*broken)["status"], 400);
  EXPECT_EQ(body_of(*broken), "the arguments of echo are not valid JSON");
}

TEST_F(GtkWindows, EventsReachOnlyTheWindowTheyAreSentTo) {
  // The payload holds text that would break a careless script injection: </script> ends a script
  // element, and U+2028 used to count as a line end inside JavaScript string literals. It has to
  // reach the page as plain data, unchanged.
  ASSERT_TRUE(harness->app().emit_to("chat", "test:only-chat", Json{{"n", 1}, {"text", "</script>\u2028"}}));
  auto got = harness->take([](const PageReport& r) {
    return r.value.value("kind", "") == "event" && r.value.value("name", "") == "test:only-chat";
  });
  ASSERT_TRUE(got);
  EXPECT_EQ(got->label, "chat");
  EXPECT_EQ(got->value["payload"], (Json{{"n", 1}, {"text", "</script>\u2028"}}));
  // A marker sent to the mascot afterwards arrives alone.
  ASSERT_TRUE(harness->app().emit_to("mascot", "test:marker", nullptr));
  // Matched by name alone, so that a marker delivered to the wrong window is found and then fails
  // the label check, instead of ending in a timeout.
  auto marker = harness->take([](const PageReport& r) { return r.value.value("name", "") == "test:marker"; });
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->label, "mascot");
  pump_for(100ms);  // on purpose: an event that went astray would arrive in it
  // take has already removed the chat's report of this event. Any report left with that name is
  // therefore a second delivery, to the mascot or again to the chat.
  for (const auto& r : harness->reports_now()) EXPECT_NE(r.value.value("name", ""), "test:only-chat") << r.label;
}

TEST_F(GtkWindows, PageEmitsReachBothWindowsInOrder) {
  auto sent = harness->page_do("mascot", "test:emit-series", {{"count", 5}});
  ASSERT_TRUE(sent);
  for (const char* label : {"mascot", "chat"}) {
    // The check must not depend on the order in which reports reach the test, so each payload is
    // kept with the position the page gave it. Reports (7, 2) and (6, 1) sort to (6, 1), (7, 2),
    // and the payloads then read 1, 2 as they were sent.
    std::vector<std::pair<int, int>> seen;  // (order in the page, payload)
    for (int i = 0; i < 5; ++i) {
      auto r = harness->take(
          [&](const PageReport& p) { return p.label == label && p.value.value("name", "") == "test:seq"; });
      ASSERT_TRUE(r) << label << " got " << seen.size();
      seen.emplace_back(r->value["order"].get<int>(), r->value["payload"].get<int>());
    }
    std::sort(seen.begin(), seen.end());
    // Payloads alone are compared, not the page's positions: both windows may have received other
    // events in earlier tests, so their counts need not start at zero here.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(seen[i].second, i + 1) << label;
  }
}

TEST_F(GtkWindows, AssetsAreServedByExactPathWithTheirTypes) {
  auto page = harness->page_do("mascot", "test:fetch", {{"path", "/index.html"}});
  ASSERT_TRUE(page);
  EXPECT_EQ((*page)["status"], 200);
  EXPECT_EQ((*page)["type"], "text/html");
  EXPECT_EQ((*page)["csp"], kTestPagePolicy);

  auto script = harness->page_do("mascot", "test:fetch", {{"path", "/test.js"}});
  ASSERT_TRUE(script);
  EXPECT_EQ((*script)["status"], 200);
  EXPECT_EQ((*script)["type"], "text/javascript");
  // The policy header belongs to the HTML page; a script is served without one.
  EXPECT_TRUE((*script)["csp"].is_null());

  // Near misses of /test.js: a trailing slash, another case, and %74, which is an encoded t. The
  // last would name the real file once decoded, so its 404 shows that asset names are matched as
  // written.
  for (const char* path : {"/missing.js", "/../x", "/test.js/", "/TEST.JS", "/%74est.js"}) {
    auto missing = harness->page_do("mascot", "test:fetch", {{"path", path}});
    ASSERT_TRUE(missing) << path;
    EXPECT_EQ((*missing)["status"], 404) << path;
  }
}

TEST_F(GtkWindows, EventsSentBeforeThePageStartedArriveInOrder) {
  auto created = harness->app().create_window(window_options("early", 100, 100, false));
  ASSERT_TRUE(created);
  // The events are sent right after create_window, with no pumping of the main loop in between, so
  // the page has had no chance to load. Sending must still succeed, and the events must be held
  // until the page can take them.
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(harness->app().emit_to("early", "test:early", i));
  std::vector<std::pair<int, int>> seen;
  for (int i = 0; i < 3; ++i) {
    auto r = harness->take(
        [](const PageReport& p) { return p.label == "early" && p.value.value("name", "") == "test:early"; });
    ASSERT_TRUE(r) << "got " << seen.size();
    seen.emplace_back(r->value["order"].get<int>(), r->value["payload"].get<int>());
  }
  std::sort(seen.begin(), seen.end());
  // The window is new, so the positions are compared too: they begin at 0, which shows that these
  // three were the first events the page saw and that none was lost or doubled.
  EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{0, 1}, {1, 2}, {2, 3}}));
}

TEST_F(GtkWindows, OversizedBodiesAreRefused) {
  // The raw_length call above passes with 5 MiB, while 65 megabytes are refused with 413: the
  // limit lies somewhere between.
  auto big = harness->page_do("chat", "test:big-body", {{"megabytes", 65}});
  ASSERT_TRUE(big);
  EXPECT_EQ((*big)["status"], 413);
  EXPECT_EQ((*big)["ok"], "0");
}

// A loopback listener that counts the connections it was offered.
class Listener {
 public:
  Listener() {
    // Non-blocking, so that accepted() can empty the queue and come back instead of waiting for a
    // connection that is not expected.
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The port in addr is zero, which lets the kernel pick a free one; getsockname then writes the
    // chosen port back into addr for port_. The chain stops at the first failure and leaves ok_
    // false, so port() means something only when ok() is true.
    ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(fd_, 8) == 0 &&
          getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
    port_ = ntohs(addr.sin_port);
  }
  ~Listener() { close(fd_); }
  // The destructor closes the descriptor, so a copy would close it a second time.
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  [[nodiscard]] bool ok() const { return ok_; }
  [[nodiscard]] int port() const { return port_; }
  // Takes what is waiting and adds it to a running total, so a later call reports the earlier
  // connections too. With two pending, the third accept4 fails and the result is 2. The kernel
  // completes connections up to the backlog by itself, so counting after the fact misses none of
  // the few expected here.
  int accepted() {
    for (;;) {
      int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return count_;
      close(c);
      ++count_;
    }
  }

 private:
  int fd_ = -1;
  bool ok_ = false;
  int port_ = 0;
  int count_ = 0;
};

TEST_F(GtkWindows, NavigationAwayAndNewWindowsAreRefused) {
  Listener listener;
  ASSERT_TRUE(listener.ok());
  const std::string url = "http://127.0.0.1:" + std::to_string(listener.port()) + "/";
  // Earlier tests may have added windows such as early or probe, so the count is compared with the
  // one before and not with two.
  const size_t windows_before = harness->backend().windows().size();
  auto asked = harness->page_do("chat", "test:navigate", {{"url", url}});
  ASSERT_TRUE(asked);
  EXPECT_EQ((*asked)["opened"], false);
  pump_for(300ms);  // on purpose: a navigation that went ahead would connect in it
  EXPECT_EQ(listener.accepted(), 0);
  auto* view = harness->backend().gtk_window("chat")->web_view();
  EXPECT_STREQ(webkit_web_view_get_uri(view), "tuvo://localhost/index.html");
  // The page is still there and answers.
  auto echo = harness->page_invoke("chat", "echo");
  ASSERT_TRUE(echo);
  EXPECT_EQ((*echo)["ok"], "1");
  EXPECT_EQ(harness->backend().windows().size(), windows_before);
}

TEST_F(GtkWindows, GeometryAndMonitorsInPhysicalPixels) {
  auto monitors = harness->app().available_monitors();
  ASSERT_TRUE(monitors);
  ASSERT_EQ(monitors->size(), 1u);
  EXPECT_EQ((*monitors)[0].bounds, (shell::Rect{0, 0, 1920, 1080}));
  EXPECT_EQ((*monitors)[0].work_area, (shell::Rect{0, 0, 1920, 1080}));
  EXPECT_EQ((*monitors)[0].scale_factor, 1.0);
  auto primary = harness->app().primary_monitor();
  ASSERT_TRUE(primary);
  // Success without a value is accepted, because an X server need not name a primary monitor. One
  // that is named has to be the single monitor listed above.
  if (primary->has_value()) {
    EXPECT_EQ((*primary)->bounds, (*monitors)[0].bounds);
  }

  auto& mascot = window("mascot");
  // The fallback is the opposite of what is expected, so an error from the call fails the check
  // instead of passing as the right answer. The other value_or checks in these tests work the same
  // way.
  EXPECT_EQ(mascot.is_visible().value_or(false), true);
  ASSERT_TRUE(mascot.set_position({300, 200}));
  // Moving a visible window goes through the X server, so the new position shows after some turns
  // of the main loop. An error reads as position 0,0 and cannot match.
  ASSERT_TRUE(pump_until([&] { return mascot.outer_position().value_or({}) == shell::PhysicalPosition{300, 200}; }));
  EXPECT_EQ(mascot.outer_size().value_or({}), (shell::PhysicalSize{184, 184}));
  auto on = mascot.current_monitor();
  ASSERT_TRUE(on);
  ASSERT_TRUE(on->has_value());
  EXPECT_EQ((*on)->bounds, (*monitors)[0].bounds);

  // Entirely outside the 1920x1080 screen. current_monitor must then succeed with no value, so a
  // caller has to tell "on no monitor" from "the question failed".
  ASSERT_TRUE(mascot.set_position({4000, 3000}));
  ASSERT_TRUE(pump_until([&] { return mascot.outer_position().value_or({}) == shell::PhysicalPosition{4000, 3000}; }));
  auto off = mascot.current_monitor();
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->has_value());
  // Back onto the screen, since later tests use the same window.
  ASSERT_TRUE(mascot.set_position({300, 200}));

  // A hidden window reports its size and the position it was given.
  auto& chat = window("chat");
  EXPECT_EQ(chat.is_visible().value_or(true), false);
  EXPECT_EQ(chat.outer_size().value_or({}), (shell::PhysicalSize{420, 560}));
  ASSERT_TRUE(chat.set_position({700, 100}));
  EXPECT_EQ(chat.outer_position().value_or({}), (shell::PhysicalPosition{700, 100}));
  // Dragging and menus need a window on screen, so both report failure for the hidden chat.
  EXPECT_FALSE(chat.start_dragging());
  EXPECT_FALSE(chat.popup_menu(shell::Menu{}));
}

TEST_F(GtkWindows, FirstConfigureIsABaselineAndMovesAreReported) {
  auto created = harness->app().create_window(window_options("probe", 120, 90, false));
  ASSERT_TRUE(created);
  shell::Window& probe = **created;
  auto recorded = std::make_shared<std::vector<WindowEvent>>();
  probe.on_event([recorded](WindowEvent& e) { recorded->push_back(e); });
  auto& events = *recorded;
  // Placed by the window system when it appears: where it appears is not a move.
  gtk_window_set_position(harness->backend().gtk_window("probe")->gtk_window(), GTK_WIN_POS_CENTER);
  ASSERT_TRUE(probe.show());
  // Centred on the 1920x1080 screen, a 120x90 window lands at (1920 - 120) / 2 = 900 and (1080 -
  // 90) / 2 = 495.
  ASSERT_TRUE(pump_until([&] { return probe.outer_position().value_or({}) == shell::PhysicalPosition{900, 495}; }));
  pump_for(400ms);  // on purpose: a move reported for the placement would arrive in it
  for (const auto& e : events) EXPECT_NE(e.type, WindowEventType::Moved) << e.position.x << "," << e.position.y;
  EXPECT_EQ(probe.outer_position().value_or({}), (shell::PhysicalPosition{900, 495}));

  events.clear();
  // A move by someone else (the user, the window manager) arrives as a configure event.
  gtk_window_move(harness->backend().gtk_window("probe")->gtk_window(), 80, 90);
  ASSERT_TRUE(pump_until([&] {
    return std::any_of(events.begin(), events.end(),
                       [](const WindowEvent& e) { return e.type == WindowEventType::Moved; });
  }));
  pump_for(100ms);  // on purpose: a doubled move would arrive in it
  const auto moves = std::count_if(events.begin(), events.end(),
                                   [](const WindowEvent& e) { return e.type == WindowEventType::Moved; });
  EXPECT_EQ(moves, 1);
  // The list was cleared before the move, so front() also requires that no other event came ahead
  // of it.
  EXPECT_EQ(events.front().position, (shell::PhysicalPosition{80, 90}));
  ASSERT_TRUE(probe.hide());
}

TEST_F(GtkWindows, CloseRequestsCanBePreventedOtherwiseTheyHide) {
  auto& chat = window("chat");
  ASSERT_TRUE(chat.show());
  // gtk_window_close does nothing for a window that is not realized, so the close below has to
  // wait until the window is really up.
  ASSERT_TRUE(pump_until(
      [&] { return gtk_widget_get_mapped(GTK_WIDGET(harness->backend().gtk_window("chat")->gtk_window())); }));
  struct Closes {
    // Shared by the test and the handler, so the test can switch from preventing to allowing
    // without adding a second handler. prevent ends as false: the handler stays on the chat and
    // must not stop the closes of later tests.
    int requests = 0;
    bool prevent = true;
  };
  auto closes = std::make_shared<Closes>();
  chat.on_event([closes](WindowEvent& e) {
    if (e.type != WindowEventType::CloseRequested) return;
    ++closes->requests;
    if (closes->prevent) e.prevent_close();
  });
  // GTK carries out the close from the main loop and not inside this call, so its effects have to
  // be waited for.
  gtk_window_close(harness->backend().gtk_window("chat")->gtk_window());
  ASSERT_TRUE(pump_until([&] { return closes->requests == 1; }));
  pump_for(100ms);  // on purpose: a close that went ahead after all would hide the window in it
  EXPECT_EQ(closes->requests, 1);
  EXPECT_EQ(chat.is_visible().value_or(false), true);

  closes->prevent = false;
  gtk_window_close(harness->backend().gtk_window("chat")->gtk_window());
  ASSERT_TRUE(pump_until([&] { return closes->requests == 2 && !chat.is_visible().value_or(true); }));
  EXPECT_EQ(closes->requests, 2);
  EXPECT_EQ(chat.is_visible().value_or(true), false);
  // A close that is allowed hides the window and does not destroy it: the app still knows the
  // chat, and the tests after this one keep using it.
  EXPECT_NE(harness->app().get_window("chat"), nullptr);
}

TEST_F(GtkWindows, FocusIsReportedAndHidingLosesIt) {
  auto& chat = window("chat");
  auto focus_events = std::make_shared<std::vector<bool>>();
  chat.on_event([focus_events](WindowEvent& e) {
    if (e.type == WindowEventType::Focused) focus_events->push_back(e.focused);
  });
  const auto& focus = *focus_events;
  ASSERT_TRUE(chat.show());
  ASSERT_TRUE(chat.set_focus());
  ASSERT_TRUE(pump_until([&] { return chat.is_focused().value_or(false); }));
  ASSERT_TRUE(chat.hide());
  // Checked without pumping the main loop: is_focused must be right as soon as hide returns, while
  // the matching event may come later and is waited for below.
  EXPECT_EQ(chat.is_focused().value_or(true), false);
  ASSERT_TRUE(pump_until([&] { return focus.size() >= 2 && !focus.back(); }));
  EXPECT_EQ(focus.front(), true);
  EXPECT_EQ(focus.back(), false);
  // Focusing a hidden window does not show it.
  ASSERT_TRUE(chat.set_focus());
  EXPECT_EQ(chat.is_visible().value_or(true), false);
}

TEST_F(GtkWindows, TabWrapsAroundThePageAndNeverLeavesIt) {
  auto& chat = window("chat");
  ASSERT_TRUE(chat.show());
  ASSERT_TRUE(chat.set_focus());
  ASSERT_TRUE(pump_until([&] { return chat.is_focused().value_or(false); }));
  // Of the five controls three can take the focus: c is disabled and h sits inside a hidden
  // element, so the walk should know a, b and d.
  ASSERT_TRUE(
      harness->page_do("chat", "test:controls",
                       {{"html", R"(<button id="a">a</button><input id="b"><button id="c" disabled>c</button>)"
                                 R"(<span hidden><button id="h">h</button></span><button id="d">d</button>)"}}));
  // No answer from the page becomes an empty object, which after_tab reads as a lost focus, so a
  // page that stopped answering shows up in the compared list.
  auto focused = [&] { return harness->page_do("chat", "test:focused", Json::object()).value_or(Json::object()); };
  // Presses Tab once, with Shift held around it when asked, and returns the id of the control that
  // then has the focus. The pause gives the page time to act on the key before it is asked.
  auto after_tab = [&](bool shift) {
    if (shift) fake_key(GDK_KEY_Shift_L, true);
    fake_key(GDK_KEY_Tab, true);
    fake_key(GDK_KEY_Tab, false);
    if (shift) fake_key(GDK_KEY_Shift_L, false);
    pump_for(150ms);
    // The page reports its key presses too; they are not what this test looks at.
    auto keydown = [](const PageReport& r) { return r.value.value("kind", "") == "keydown"; };
    // Takes keydown reports until none comes for 50 ms, so they do not pile up for the next test,
    // which reads keydown reports itself.
    while (harness->take(keydown, 50ms)) {
    }
    const Json now = focused();
    return now.value("page", false) ? now.value("active", std::string()) : std::string("(the page lost the focus)");
  };
  // Through the controls, past the last one back to the first, and back again with Shift+Tab.
  std::vector<std::string> walked;
  for (int i = 0; i < 4; ++i) walked.push_back(after_tab(false));
  for (int i = 0; i < 2; ++i) walked.push_back(after_tab(true));
  // Four Tabs give a, b, d and, past the end, a again. Shift+Tab from a wraps backwards to d and
  // then goes to b.
  EXPECT_EQ(walked, (std::vector<std::string>{"a", "b", "d", "a", "d", "b"}));

  // A page whose focused control went away starts again from its first one.
  ASSERT_TRUE(harness->page_do("chat", "test:controls", {{"html", R"(<button id="only">only</button>)"}}));
  EXPECT_EQ(after_tab(false), "only");
  // With a single control the wrap leads back to the same one, so a second Tab must not let the
  // focus out of the page.
  EXPECT_EQ(after_tab(false), "only");
  ASSERT_TRUE(chat.hide());
}

// A key whose release went to another window (its press hid the window, or the focus moved
// while it was held) is pressed anew the next time, not repeated; a key held down still repeats.
TEST_F(GtkWindows, AKeyReleasedElsewhereIsPressedAnewOnReturn) {
  auto& chat = window("chat");
  auto& mascot = window("mascot");
  auto show_focused = [&] {
    ASSERT_TRUE(chat.show());
    ASSERT_TRUE(chat.set_focus());
    ASSERT_TRUE(pump_until([&] { return chat.is_focused().value_or(false); }));
  };
  // Returns a null value when no key press is reported in time. That equals none of the expected
  // objects, so a missing report fails the comparison.
  auto next_keydown = [&] {
    auto report =
        harness->take([](const PageReport& r) { return r.label == "chat" && r.value.value("kind", "") == "keydown"; });
    return report ? report->value : Json();
  };
  struct Case {
    const char* name;
    // Takes the focus away from the chat while Escape is still down.
    std::function<void()> leave;
  };
  const std::vector<Case> cases = {
      {"the press hides the window", [&] { ASSERT_TRUE(chat.hide()); }},
      {"the focus moves while the key is held",
       [&] {
         ASSERT_TRUE(mascot.set_focus());
         ASSERT_TRUE(pump_until([&] { return !chat.is_focused().value_or(true); }));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    show_focused();
    fake_key(GDK_KEY_Escape, true);
    EXPECT_EQ(next_keydown(), (Json{{"kind", "keydown"}, {"key", "Escape"}, {"repeat", false}}));
    c.leave();
    // The chat no longer has the focus, so its page does not hear this release. The window has to
    // forget the held key by other means.
    fake_key(GDK_KEY_Escape, false);
    pump_for(100ms);

    show_focused();
    fake_key(GDK_KEY_Escape, true);
    // The key question of the test: if Escape were still remembered as held from before, this
    // press would be reported with repeat true.
    EXPECT_EQ(next_keydown(), (Json{{"kind", "keydown"}, {"key", "Escape"}, {"repeat", false}}));
    // A second press with no release in between is what a held key looks like, and it must still
    // count as a repeat.
    fake_key(GDK_KEY_Escape, true);
    EXPECT_EQ(next_keydown(), (Json{{"kind", "keydown"}, {"key", "Escape"}, {"repeat", true}}));
    fake_key(GDK_KEY_Escape, false);
    ASSERT_TRUE(chat.hide());
    pump_for(50ms);
  }
}

TEST_F(GtkWindows, ContextMenuItemsReachTheMenuHandler) {
  auto& mascot = window("mascot");
  shell::Menu menu{{shell::MenuItem::item("toggle", "Show / Hide"), shell::MenuItem::divider(),
                    shell::MenuItem::item("quit", "Quit")}};
  ASSERT_TRUE(mascot.popup_menu(menu));
  // This list belongs to GTK and must not be freed, unlike the list from
  // gtk_container_get_children below, which is a fresh copy with borrowed items.
  GList* menus = gtk_menu_get_for_attach_widget(GTK_WIDGET(harness->backend().gtk_window("mascot")->gtk_window()));
  ASSERT_NE(menus, nullptr);
  GtkWidget* shown = GTK_WIDGET(g_list_last(menus)->data);
  GList* items = gtk_container_get_children(GTK_CONTAINER(shown));
  ASSERT_EQ(g_list_length(items), 3u);
  // Index 2 is Quit: the divider is a menu item as well and takes index 1.
  gtk_menu_item_activate(GTK_MENU_ITEM(g_list_nth_data(items, 2)));
  g_list_free(items);
  // Activating an item by call chooses it but does not close the menu, as a click would. Left
  // open, it would keep its hold on pointer and keyboard input.
  gtk_menu_shell_deactivate(GTK_MENU_SHELL(shown));
  ASSERT_TRUE(pump_until([&] { return !harness->menu_choices().empty(); }));
  EXPECT_EQ(harness->menu_choices(), std::vector<std::string>{"quit"});
}

void give_uris(GtkWidget* /*widget*/, GdkDragContext* /*context*/, GtkSelectionData* data, guint /*info*/,
               guint /*time*/, gpointer /*user*/) {
  // File URIs as a file manager offers them, ended by a null. The %20 must reach the app decoded:
  // the test expects the path /tmp/drop me.txt.
  const char* uris[] = {"file:///tmp/drop%20me.txt", "file:///tmp/second.pdf", nullptr};
  gtk_selection_data_set_uris(data, const_cast<char**>(uris));
}

// Drags `steps` pointer motions from one point to another, letting the app see each one.
void drag_pointer(int from_x, int from_y, int to_x, int to_y, int steps) {
  // Starts at 1 because the pointer is already at the first point. Multiplying before dividing
  // makes the last step land exactly on the target: from 150 to 692 in 30 steps the first x is 150
  // + 542 / 30 = 168 and the last is 692. Dividing first would stop at 150 + 18 * 30 = 690.
  for (int i = 1; i <= steps; ++i) {
    fake_pointer_move(from_x + (to_x - from_x) * i / steps, from_y + (to_y - from_y) * i / steps);
    pump_for(15ms);
  }
}

TEST_F(GtkWindows, DroppedFilesReachTheWindowAndThePage) {
  auto& mascot = window("mascot");
  // At this place the 184x184 window has its centre at 692,392, the end point of the drags below.
  ASSERT_TRUE(mascot.set_position({600, 300}));
  auto drop_events = std::make_shared<std::vector<std::vector<std::string>>>();
  mascot.on_event([drop_events](WindowEvent& e) {
    if (e.type == WindowEventType::FileDrop) drop_events->push_back(e.paths);
  });
  auto& drops = *drop_events;

  // Another app's window offering files to drag.
  GtkWidget* source = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(source), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(source), 100, 100);
  // The window covers 100 to 200 in both directions, so the press at 150,150 lands in its middle.
  gtk_window_move(GTK_WINDOW(source), 100, 100);
  // A GTK drag source has to receive button and motion events, which the event box does through a
  // window of its own.
  GtkWidget* handle = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(source), handle);
  GtkTargetEntry target{const_cast<char*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(handle, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
  g_signal_connect(handle, "drag-data-get", G_CALLBACK(give_uris), nullptr);
  gtk_widget_show_all(source);
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(source) != FALSE; }));
  pump_for(100ms);

  fake_pointer_move(150, 150);
  pump_for(30ms);
  // The short pauses around each input let GTK handle it before the next one comes. A drag begins
  // with motion while the button is down, so the press has to be seen first.
  fake_pointer_button(1, true);
  pump_for(30ms);
  drag_pointer(150, 150, 692, 392, 30);
  pump_for(100ms);
  fake_pointer_button(1, false);
  ASSERT_TRUE(pump_until([&] { return !drops.empty(); }, 5s));
  EXPECT_EQ(drops.front(), (std::vector<std::string>{"/tmp/drop me.txt", "/tmp/second.pdf"}));

  auto entered = harness->take([](const PageReport& r) { return r.value.value("name", "") == "shell:drag-enter"; });
  ASSERT_TRUE(entered);
  EXPECT_EQ(entered->label, "mascot");
  EXPECT_EQ(entered->value["payload"], (Json{{"paths", {"/tmp/drop me.txt", "/tmp/second.pdf"}}}));
  auto dropped = harness->take([](const PageReport& r) { return r.value.value("name", "") == "shell:file-drop"; });
  ASSERT_TRUE(dropped);
  EXPECT_EQ(dropped->label, "mascot");
  EXPECT_EQ(dropped->value["payload"], (Json{{"paths", {"/tmp/drop me.txt", "/tmp/second.pdf"}}}));
  // The page's own counter shows that it heard of the entering drag before the drop, whatever
  // order the reports came in.
  EXPECT_GT(dropped->value["order"].get<int>(), entered->value["order"].get<int>());
  pump_for(100ms);
  // GTK emits drag-leave on the target just before a drop as well. The page must not be told of a
  // leave then, because the drag ended in a drop.
  for (const auto& r : harness->reports_now()) EXPECT_NE(r.value.value("name", ""), "shell:drag-leave");
  // A drag that passes over the window and leaves tells the page so, and drops nothing.
  pump_for(200ms);
  fake_pointer_move(150, 150);
  pump_for(30ms);
  fake_pointer_button(1, true);
  pump_for(30ms);
  drag_pointer(150, 150, 692, 392, 30);
  pump_for(100ms);
  drag_pointer(692, 392, 150, 150, 30);
  fake_pointer_button(1, false);
  auto left = harness->take([](const PageReport& r) { return r.value.value("name", "") == "shell:drag-leave"; }, 5s);
  ASSERT_TRUE(left);
  EXPECT_EQ(left->label, "mascot");
  // The count still stands at the one drop from the first half.
  EXPECT_EQ(drops.size(), 1u);

  // The page was not replaced by the dropped file.
  EXPECT_STREQ(webkit_web_view_get_uri(harness->backend().gtk_window("mascot")->web_view()),
               "tuvo://localhost/index.html");
  // Removes the source window, so it does not cover the screen or take clicks in later tests.
  gtk_widget_destroy(source);
}

TEST_F(GtkWindows, StartDraggingMovesTheWindowWithThePointer) {
  auto& mascot = window("mascot");
  ASSERT_TRUE(mascot.set_position({600, 300}));
  ASSERT_TRUE(pump_until([&] { return mascot.outer_position().value_or({}) == shell::PhysicalPosition{600, 300}; }));
  fake_pointer_move(650, 350);
  pump_for(30ms);
  fake_pointer_button(1, true);  // the page's mousedown asks for the drag
  pump_for(30ms);
  // The drag has to start while the button is down: it follows the pointer until the release.
  ASSERT_TRUE(mascot.start_dragging());
  drag_pointer(650, 350, 700, 420, 10);
  fake_pointer_button(1, false);
  // The pointer took hold 50 pixels right of and below the window's corner and must keep that
  // distance: 700 - 50 = 650 and 420 - 50 = 370.
  EXPECT_TRUE(pump_until([&] {
    return mascot.outer_position().value_or({}) == shell::PhysicalPosition{650, 370};
  })) << mascot.outer_position().value_or({}).x
      << "," << mascot.outer_position().value_or({}).y;
  pump_for(50ms);
}

// Returns a visible message dialog or null. Hidden ones are passed over so that a dialog already
// dismissed is not taken for the next one. The list is a copy and is freed here; the widget stays
// GTK's, and the caller holds no reference to it.
GtkWidget* find_message_dialog() {
  GList* all = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* w = all; w != nullptr; w = w->next) {
    if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) found = GTK_WIDGET(w->data);
  }
  g_list_free(all);
  return found;
}

TEST_F(GtkWindows, MessageDialogsAnswerWithTheChosenButton) {
  struct Case {
    int response;
    shell::DialogAnswer::Button button;
    std::string label;
  };
  // The last row is a dialog closed without a button, by the window manager or Escape: it has to
  // answer like Cancel, label included.
  const std::vector<Case> cases{
      {GTK_RESPONSE_YES, shell::DialogAnswer::Button::Yes, "Uninstall"},
      {GTK_RESPONSE_NO, shell::DialogAnswer::Button::No, "Uninstall and Delete Data"},
      {GTK_RESPONSE_CANCEL, shell::DialogAnswer::Button::Cancel, "Cancel"},
      {GTK_RESPONSE_DELETE_EVENT, shell::DialogAnswer::Button::Cancel, "Cancel"},
  };
  for (const auto& c : cases) {
    shell::MessageDialog dialog{"Uninstall Tuvo?",           "Sure?", shell::MessageKind::Warning, "Uninstall",
                                "Uninstall and Delete Data", "Cancel"};
    std::optional<shell::DialogAnswer> answer;
    harness->app().show_message_dialog(dialog, [&](const shell::DialogAnswer& a) { answer = a; });
    GtkWidget* shown = nullptr;
    // The condition also stores the dialog it finds, so shown is set once the wait succeeds.
    ASSERT_TRUE(pump_until([&] { return (shown = find_message_dialog()) != nullptr; }));
    gtk_dialog_response(GTK_DIALOG(shown), c.response);
    ASSERT_TRUE(pump_until([&] { return answer.has_value(); }));
    EXPECT_EQ(answer->button, c.button) << c.label;
    EXPECT_EQ(answer->label, c.label);
    // Lets the answered dialog go away before the next round looks for one.
    pump_for(20ms);
  }
}

// Works like find_message_dialog, for GTK's own file chooser dialogs.
GtkWidget* find_file_chooser() {
  GList* all = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* w = all; w != nullptr; w = w->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) found = GTK_WIDGET(w->data);
  }
  g_list_free(all);
  return found;
}

TEST_F(GtkWindows, FileChoosersAnswerWithThePathsOrNothing) {
  const std::string folder = g_session->scratch_dir() + "/chooser";
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/notes.txt") << "x";

  shell::FileDialog open;
  open.title = "Attach";
  open.default_path = folder;
  open.filters = {{"Text", {"txt"}}};
  // Two layers: the outer optional tells whether the callback has run, the inner one is its
  // answer, empty when the user cancelled. Waiting on the outer layer keeps a cancelled dialog
  // apart from one still open.
  std::optional<std::optional<std::vector<std::string>>> answer;
  harness->app().show_file_dialog(open,
                                  [&](std::optional<std::vector<std::string>> paths) { answer = std::move(paths); });
  GtkWidget* shown = nullptr;
  ASSERT_TRUE(pump_until([&] { return (shown = find_file_chooser()) != nullptr; }));
  ASSERT_TRUE(gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(shown), (folder + "/notes.txt").c_str()));
  // The chooser reads its folder from the main loop, so the selection needs a few turns before
  // accepting can return it.
  pump_for(50ms);
  gtk_dialog_response(GTK_DIALOG(shown), GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(pump_until([&] { return answer.has_value(); }));
  ASSERT_TRUE(answer->has_value());
  EXPECT_EQ(**answer, std::vector<std::string>{folder + "/notes.txt"});

  shell::FileDialog save;
  save.mode = shell::FileDialog::Mode::Save;
  save.default_path = folder + "/words.txt";
  // Without the reset, the wait after the cancel would pass at once on the answer of the first
  // dialog.
  answer.reset();
  harness->app().show_file_dialog(save,
                                  [&](std::optional<std::vector<std::string>> paths) { answer = std::move(paths); });
  ASSERT_TRUE(pump_until([&] { return (shown = find_file_chooser()) != nullptr; }));
  // A full path given for saving is split: its last part becomes the offered name.
  EXPECT_STREQ(gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(shown)), "words.txt");
  gtk_dialog_response(GTK_DIALOG(shown), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(pump_until([&] { return answer.has_value(); }));
  EXPECT_FALSE(answer->has_value());
}

TEST_F(GtkWindows, FileChoosersShowTheirTitleAndStartInTheHomeFolder) {
  const std::string home = std::getenv("HOME");
  // The chooser can only start in a folder that exists. A home that is already there is left as it
  // is.
  std::filesystem::create_directories(home);
  struct Case {
    shell::FileDialog::Mode mode;
    std::string title;
    std::string default_path;
    std::string name;  // offered for saving
  };
  // The second row gives a bare file name: it fills the name field, but the dialog still starts in
  // the home folder because the name brings no folder with it.
  const std::vector<Case> cases{
      {shell::FileDialog::Mode::Open, "Import words", "", ""},
      {shell::FileDialog::Mode::Save, "Export words", "tuvo-vocabulary.txt", "tuvo-vocabulary.txt"},
      {shell::FileDialog::Mode::Save, "Export words", "", ""},
  };
  for (const auto& c : cases) {
    shell::FileDialog dialog;
    dialog.mode = c.mode;
    dialog.title = c.title;
    dialog.default_path = c.default_path;
    dialog.filters = {{"Text", {"txt"}}};
    std::optional<std::optional<std::vector<std::string>>> answer;
    harness->app().show_file_dialog(dialog,
                                    [&](std::optional<std::vector<std::string>> paths) { answer = std::move(paths); });
    GtkWidget* shown = nullptr;
    ASSERT_TRUE(pump_until([&] { return (shown = find_file_chooser()) != nullptr; })) << c.title;
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(shown)), c.title.c_str());
    gchar* folder = nullptr;
    // GTK reports no folder until the chooser has settled on one, so the question is repeated. The
    // first string that is not null ends the wait and is freed below; if none comes, the
    // comparison fails against an empty string.
    pump_until([&] { return (folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(shown))) != nullptr; });
    EXPECT_EQ(std::string(folder != nullptr ? folder : ""), home) << c.title << " " << c.default_path;
    g_free(folder);
    if (!c.name.empty()) {
      EXPECT_EQ(std::string(gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(shown))), c.name);
    }
    gtk_dialog_response(GTK_DIALOG(shown), GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(pump_until([&] { return answer.has_value(); }));
    EXPECT_FALSE(answer->has_value());
  }
}

// The window's bounding shape as the X server holds it; nothing when the window is not cut.
std::optional<std::vector<cairo_rectangle_int_t>> bounding_shape(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  Display* display = GDK_WINDOW_XDISPLAY(gdk);
  const ::Window xid = GDK_WINDOW_XID(gdk);
  Bool bounding = False;
  Bool clip = False;
  int x = 0;
  int y = 0;
  unsigned int w = 0;
  unsigned int h = 0;
  // The clip extents go into the same variables as the bounding ones and overwrite them, which is
  // harmless because only the bounding flag is read. The flag is what tells a window that was
  // never cut from one cut to nothing.
  XShapeQueryExtents(display, xid, &bounding, &x, &y, &w, &h, &clip, &x, &y, &w, &h);
  if (bounding == False) return std::nullopt;
  int count = 0;
  int ordering = 0;
  // For a window cut to nothing there are no rectangles, and the result is an empty list, not
  // nullopt. The case "nothing drawn" depends on this difference.
  XRectangle* rects = XShapeGetRectangles(display, xid, ShapeBounding, &count, &ordering);
  std::vector<cairo_rectangle_int_t> shape;
  for (int i = 0; i < count; ++i) shape.push_back({rects[i].x, rects[i].y, rects[i].width, rects[i].height});
  if (rects != nullptr) XFree(rects);
  return shape;
}

// Stands in for a missing shape in value_or, so an uncut window and one cut to its full 184x184
// pixels count as the same.
const std::vector<cairo_rectangle_int_t> kWholeMascot{{0, 0, 184, 184}};

// Compares the covered pixels, not the lists: the server may split one area in several ways. The
// rectangles 0,0 184x100 and 0,100 184x84 together equal kWholeMascot.
bool same_area(const std::vector<cairo_rectangle_int_t>& a, const std::vector<cairo_rectangle_int_t>& b) {
  cairo_region_t* ra = cairo_region_create_rectangles(a.data(), static_cast<int>(a.size()));
  cairo_region_t* rb = cairo_region_create_rectangles(b.data(), static_cast<int>(b.size()));
  const bool same = cairo_region_equal(ra, rb) != FALSE;
  cairo_region_destroy(ra);
  cairo_region_destroy(rb);
  return same;
}

// For failure messages: an uncut window reads "whole", one cut to nothing "empty", and a block for
// example "10,20 40x30; ".
std::string describe(const std::optional<std::vector<cairo_rectangle_int_t>>& shape) {
  if (!shape) return "whole";
  std::string text;
  for (const auto& r : *shape)
    text += std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
            std::to_string(r.height) + "; ";
  return text.empty() ? "empty" : text;
}

// A plain sum is right because the rectangles of an X shape do not overlap.
int area(const std::vector<cairo_rectangle_int_t>& shape) {
  int sum = 0;
  for (const auto& r : shape) sum += r.width * r.height;
  return sum;
}

// The pixels of the window's `part` as the screen shows them.
struct ScreenPixels {
  explicit ScreenPixels(GtkWindow* window, const cairo_rectangle_int_t& part) {
    int x = 0;
    int y = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window)), &x, &y);
    // Read from the root window, so the result is what the screen shows, including pixels the
    // window left unpainted. The part is given in window coordinates and moved by the window's
    // origin. The reading may fail and leave a null pixbuf.
    pixbuf = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x + part.x, y + part.y, part.width, part.height);
  }
  // The destructor gives back the one reference to the pixbuf, so copies would give it back twice.
  ScreenPixels(const ScreenPixels&) = delete;
  ScreenPixels& operator=(const ScreenPixels&) = delete;
  ~ScreenPixels() {
    if (pixbuf != nullptr) g_object_unref(pixbuf);
  }
  // How many pixels are further than a little from `rgb` in some channel.
  [[nodiscard]] int unlike(uint32_t rgb) const {
    // -1 is neither a count nor the 0 that callers wait for, so a failed reading keeps them
    // waiting and shows in the message.
    if (pixbuf == nullptr) return -1;
    const auto channels = static_cast<size_t>(gdk_pixbuf_get_n_channels(pixbuf));
    const auto stride = static_cast<size_t>(gdk_pixbuf_get_rowstride(pixbuf));
    const guchar* data = gdk_pixbuf_read_pixels(pixbuf);
    // For 0xc03020 this is 192, 48 and 32.
    const int want[3] = {int(rgb >> 16 & 0xff), int(rgb >> 8 & 0xff), int(rgb & 0xff)};
    int count = 0;
    for (size_t y = 0; y < static_cast<size_t>(gdk_pixbuf_get_height(pixbuf)); ++y) {
      for (size_t x = 0; x < static_cast<size_t>(gdk_pixbuf_get_width(pixbuf)); ++x) {
        // Rows may be padded and pixels may carry an alpha byte, so both distances come from the
        // pixbuf. The loop below looks at the three colour channels and skips alpha.
        const guchar* p = data + y * stride + x * channels;
        bool off = false;
        // A channel may differ by up to 8: for a wanted 192, values from 184 to 200 pass. A pixel
        // counts once, however many of its channels are off.
        for (int c = 0; c < 3; ++c) off = off || std::abs(p[c] - want[c]) > 8;
        count += off;
      }
    }
    return count;
  }
  GdkPixbuf* pixbuf = nullptr;
};

// Also on screen: inside the shape the page's colour shows, where a shape that grew takes in
// pixels too, never the black of pixels left unpainted.
TEST_F(GtkWindows, WithoutACompositorAWindowTakesTheShapeOfWhatItsPageDraws) {
  GtkWindow* mascot = harness->backend().gtk_window("mascot")->gtk_window();
  constexpr uint32_t kWhite = 0xffffff;
  constexpr uint32_t kBlock = 0xc03020;
  struct Case {
    const char* name;
    const char* html;
    const char* root;
    std::vector<cairo_rectangle_int_t> shown;
    uint32_t rgb;  // what the page draws inside the shape
  };
  // The order matters, because each case starts from the shape the one before it left: the shape
  // shrinks, gains a second block, vanishes, returns and grows to the whole window again. An empty
  // shown list skips the pixel check, so the colour in that row goes unused.
  const std::vector<Case> cases{
      {"a page covering its window", "", "", kWholeMascot, kWhite},
      {"one block on a clear page", "<div class='block block-a'></div>", "clear", {{10, 20, 40, 30}}, kBlock},
      {"two blocks",
       "<div class='block block-a'></div><div class='block block-b'></div>",
       "clear",
       {{10, 20, 40, 30}, {100, 120, 50, 20}},
       kBlock},
      {"nothing drawn", "", "clear", {}, kBlock},
      {"one block after nothing", "<div class='block block-a'></div>", "clear", {{10, 20, 40, 30}}, kBlock},
      {"covering again", "", "", kWholeMascot, kWhite},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(harness->page_do("mascot", "test:controls", {{"html", c.html}, {"root", c.root}})) << c.name;
    EXPECT_TRUE(pump_until([&] { return same_area(bounding_shape(mascot).value_or(kWholeMascot), c.shown); }, 5s))
        << c.name << ": " << describe(bounding_shape(mascot));
    for (const auto& part : c.shown) {
      // Waited for separately, since a new shape can be in force before the page's pixels for it
      // are on the screen.
      EXPECT_TRUE(pump_until([&] { return ScreenPixels(mascot, part).unlike(c.rgb) == 0; }, 5s))
          << c.name << ": " << ScreenPixels(mascot, part).unlike(c.rgb) << " pixels of " << describe({{part}})
          << " are not the page's";
    }
  }
}

TEST_F(GtkWindows, TheShapeFollowsEachFrameOfAnEndlessAnimation) {
  GtkWindow* mascot = harness->backend().gtk_window("mascot")->gtk_window();
  ASSERT_TRUE(harness->page_do("mascot", "test:controls",
                               {{"html", "<div class='block block-sliding'></div>"}, {"root", "clear"}}));
  // Between whole pixels the block's edge columns are half covered: one of them is kept.
  auto one_block = [](const std::vector<cairo_rectangle_int_t>& shape) {
    // The block covers 40 * 30 = 1200 pixels and one column holds 30, so areas from 1170 to 1230
    // pass: one column more or less than the block.
    return std::abs(area(shape) - 40 * 30) <= 30;
  };
  // The change from the previous page may take a moment. After this wait the shape has to be right
  // at every sample, with no more allowance for delay.
  ASSERT_TRUE(pump_until([&] { return one_block(bounding_shape(mascot).value_or(kWholeMascot)); }, 5s))
      << describe(bounding_shape(mascot));
  // Long past any first moments of a change: the shape is one block wherever the block is.
  std::set<int> lefts;
  const auto end = std::chrono::steady_clock::now() + 3s;
  while (std::chrono::steady_clock::now() < end) {
    pump_for(50ms);
    const auto shape = bounding_shape(mascot).value_or(kWholeMascot);
    ASSERT_TRUE(one_block(shape)) << describe(shape);
    // front() is there to read: the check above passed, so the shape holds at least 1170 pixels.
    lefts.insert(shape.front().x);
  }
  // Two separate demands: the left edge must travel at least 60 pixels, and it must be seen at 10
  // or more different places. A shape that jumped between two far points would meet the first
  // alone.
  EXPECT_GE(*lefts.rbegin() - *lefts.begin(), 60) << "the shape did not move with the block";
  EXPECT_GE(lefts.size(), 10u) << "the shape did not follow the frames";
}

TEST_F(GtkWindows, ACompositorTakesTheShapeOffAndItComesBackWhenTheCompositorStops) {
  GtkWindow* mascot = harness->backend().gtk_window("mascot")->gtk_window();
  ASSERT_TRUE(
      harness->page_do("mascot", "test:controls", {{"html", "<div class='block block-a'></div>"}, {"root", "clear"}}));
  const std::vector<cairo_rectangle_int_t> block{{10, 20, 40, 30}};
  // An uncut window does not count as cut to the block, so no fallback is used here.
  auto cut_to_block = [&] {
    auto shape = bounding_shape(mascot);
    return shape && same_area(*shape, block);
  };
  ASSERT_TRUE(pump_until(cut_to_block, 5s)) << describe(bounding_shape(mascot));

  GPid compositor = 0;
  const char* argv[] = {"xcompmgr", nullptr};
  GError* error = nullptr;
  // The child is not reaped by GLib, which leaves it to the waitpid below. If xcompmgr is not on
  // the search path, the message from GLib goes into the failure.
  ASSERT_TRUE(g_spawn_async(nullptr, const_cast<char**>(argv), nullptr,
                            static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr,
                            &compositor, &error))
      << (error != nullptr ? error->message : "");
  EXPECT_TRUE(pump_until([&] { return !bounding_shape(mascot); }, 10s))
      << "still cut under a compositor: " << describe(bounding_shape(mascot));
  kill(compositor, SIGTERM);
  // Returns when the process has ended and its connection to the X server with it, so the wait
  // that follows starts with no compositor running.
  waitpid(compositor, nullptr, 0);
  g_spawn_close_pid(compositor);
  EXPECT_TRUE(pump_until(cut_to_block, 10s)) << describe(bounding_shape(mascot));

  // A page covering its window again, so that later tests find the mascot whole and clickable.
  ASSERT_TRUE(harness->page_do("mascot", "test:controls", {{"html", ""}, {"root", ""}}));
  EXPECT_TRUE(pump_until([&] { return same_area(bounding_shape(mascot).value_or(kWholeMascot), kWholeMascot); }, 5s))
      << describe(bounding_shape(mascot));
}

gboolean count_release(GtkWidget* /*widget*/, GdkEventButton* /*event*/, gpointer count) {
  // Returning FALSE lets the release travel on to the handlers under test. TRUE would swallow it,
  // and the menu's reaction to it would go unseen.
  ++*static_cast<int*>(count);
  return FALSE;
}

// The page hears a right click on its press and then asks for the menu, so the click's release
// comes before the menu is up or, as a hand holds the button a moment, after it: either way the
// menu stays open.
TEST_F(GtkWindows, ARightClickLeavesItsMenuOpenWhenTheButtonComesUp) {
  auto& mascot = window("mascot");
  shell::gtk::GtkWebWindow* gtk_mascot = harness->backend().gtk_window("mascot");
  ASSERT_TRUE(mascot.set_position({600, 300}));
  ASSERT_TRUE(pump_until([&] { return mascot.outer_position().value_or({}) == shell::PhysicalPosition{600, 300}; }));
  // A page covering its window, so that the window takes the clicks wherever they land.
  ASSERT_TRUE(harness->page_do("mascot", "test:controls", {{"html", ""}, {"root", ""}}));
  ASSERT_TRUE(pump_until(
      [&] { return same_area(bounding_shape(gtk_mascot->gtk_window()).value_or(kWholeMascot), kWholeMascot); }, 5s));
  const shell::Menu menu{{shell::MenuItem::item("toggle", "Show / Hide")}};
  // Earlier tests have made choices through the same harness, so the list is remembered here and
  // compared at the end.
  const auto chosen = harness->menu_choices();
  for (const bool release_first : {true, false}) {
    SCOPED_TRACE(release_first ? "released before the menu opens" : "released once the menu is open");
    int releases = 0;
    const gulong on_view =
        g_signal_connect(gtk_mascot->web_view(), "button-release-event", G_CALLBACK(count_release), &releases);
    fake_pointer_move(650, 350);
    fake_pointer_button(3, true);
    // Waiting for the page's report makes sure the press has arrived before the release or the
    // menu comes.
    ASSERT_TRUE(harness->take([](const PageReport& r) { return r.value.value("kind", "") == "contextmenu"; }));
    if (release_first) {
      fake_pointer_button(3, false);
      ASSERT_TRUE(pump_until([&] { return releases > 0; }));
    }
    // The counter is local to this round, so the handler has to go before the round ends. When the
    // button is still held, the count is also still 0 for the menu's own handler.
    g_signal_handler_disconnect(gtk_mascot->web_view(), on_view);
    ASSERT_TRUE(mascot.popup_menu(menu));  // what the page's call asks for
    GList* menus = gtk_menu_get_for_attach_widget(GTK_WIDGET(gtk_mascot->gtk_window()));
    ASSERT_NE(menus, nullptr);
    // Held: a closed menu is destroyed.
    GtkWidget* shown = GTK_WIDGET(g_object_ref(g_list_last(menus)->data));
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(shown) != FALSE; }));
    if (!release_first) {
      const gulong on_menu = g_signal_connect(shown, "button-release-event", G_CALLBACK(count_release), &releases);
      fake_pointer_button(3, false);
      // The release has to reach the menu itself, otherwise the check that it stayed open would
      // prove nothing.
      EXPECT_TRUE(pump_until([&] { return releases > 0; }));
      // Gone with the menu when it closed.
      if (g_signal_handler_is_connected(shown, on_menu) != FALSE) g_signal_handler_disconnect(shown, on_menu);
    }
    EXPECT_TRUE(gtk_widget_get_visible(shown));
    gtk_menu_shell_deactivate(GTK_MENU_SHELL(shown));
    // The menu must be off the screen before the next round presses the button, or it would take
    // that click.
    EXPECT_TRUE(pump_until([&] { return gtk_widget_get_mapped(shown) == FALSE; }));
    g_object_unref(shown);
  }
  EXPECT_EQ(harness->menu_choices(), chosen);  // the release chose nothing
}

TEST_F(GtkWindows, TrayIconImageLivesInAPrivateFolder) {
  shell::TrayOptions tray;
  tray.id = "tuvo-test-tray";
  tray.tooltip = "Tuvo";
  tray.menu = shell::Menu{{shell::MenuItem::item("quit", "Quit Tuvo")}};
  tray.icon_width = 2;
  tray.icon_height = 2;
  // Two by two pixels with four bytes each make 16.
  tray.icon_rgba.assign(16, 0xff);
  ASSERT_TRUE(harness->app().create_tray(tray));
  const auto* icon = harness->backend().tray();
  ASSERT_NE(icon, nullptr);
  struct stat st {};
  ASSERT_EQ(stat(icon->icon_dir().c_str(), &st), 0);
  // Only the owner may list, enter or change the folder.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  int pngs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(icon->icon_dir()))
    pngs += entry.path().extension() == ".png";
  EXPECT_EQ(pngs, 1);

  // Three bytes cannot fill a 2x2 image, so the size check must refuse the icon.
  tray.icon_rgba.resize(3);
  EXPECT_FALSE(harness->app().create_tray(tray));
}

TEST(GtkStart, WithoutADisplayInitFailsClearly) {
  // In this style the child runs the test program anew for this one test, instead of going on as a
  // fork of a process where GTK and its threads already run. XEnvironment::SetUp sees the child's
  // flag and starts no X session.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        unsetenv("DISPLAY");
        shell::gtk::GtkBackend backend;
        shell::AppConfig config;
        auto started = backend.init(config, {});
        std::fprintf(stderr, "%s\n", started ? "started" : started.error().c_str());
        std::_Exit(started ? 0 : 3);
      },
      ::testing::ExitedWithCode(3), "cannot open the X display ''");
}

// The X server ends under the app, as at a logout: the app takes its last steps (the plugins'
// and the exit's run event) before the process ends, where Xlib and GDK would end it at once.
TEST(GtkDisplay, WhenTheXServerEndsTheAppTakesItsLastStepsFirst) {
  // The child's exit codes tell its outcomes apart: 4 when the server or the app could not be set
  // up, 5 when shell::run returned. The expected 1 comes from within the run, after the three
  // lines were printed in the given order.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto started = test::PrivateXServer::start();
        if (!started) {
          std::fprintf(stderr, "%s\n", started.error().c_str());
          std::_Exit(4);
        }
        std::unique_ptr<test::PrivateXServer> server = std::move(*started);
        struct LastSteps : shell::Plugin {
          [[nodiscard]] std::string_view name() const override { return "last-steps"; }
          void on_loop_stopped(shell::App&) override { std::fprintf(stderr, "loop stopped\n"); }
          void on_exit(shell::App&) override { std::fprintf(stderr, "plugins ended\n"); }
        };
        shell::AppBuilder builder(shell::AppConfig{}, shell::make_gtk_backend());
        builder.plugin(std::make_unique<LastSteps>());
        builder.setup([&server](shell::App&) {
          // Destroying the server here leaves the app with a dead connection. The success returned
          // below lets it carry on and find out by itself.
          server.reset();  // waits until the server has ended
          return Status{};
        });
        auto app = builder.build();
        if (!app) {
          std::fprintf(stderr, "%s\n", app.error().c_str());
          std::_Exit(4);
        }
        shell::run(**app, [](shell::App&, shell::RunEvent& event) {
          if (event.type == shell::RunEvent::Type::Exit)
            std::fprintf(stderr, "exit event %d\n", event.code.value_or(-1));
        });
        std::_Exit(5);
      },
      ::testing::ExitedWithCode(1), "loop stopped\nexit event 1\nplugins ended\n");
}

TEST(GtkSignals, TerminationAsksTheAppToExitThroughItsHandler) {
  ASSERT_TRUE(g_session != nullptr && g_session->ok());
  GtkHarness harness([](shell::App&) {
    // By default SIGTERM ends the process on the spot. Getting past this line shows that a handler
    // was in place when the app's set-up ran, and the request is then answered from the loop
    // below.
    raise(SIGTERM);
    return Status{};
  });
  ASSERT_TRUE(harness.ok()) << harness.error();
  std::vector<shell::RunEvent::Type> seen;
  const int code = shell::run(harness.app(), [&](shell::App&, shell::RunEvent& e) { seen.push_back(e.type); });
  // A requested termination counts as an ordinary end, so the code is 0, unlike the 1 after a lost
  // X server.
  EXPECT_EQ(code, 0);
  // The whole list is compared: the request comes before the exit, each once, and no other event
  // reaches the handler.
  EXPECT_EQ(seen,
            (std::vector<shell::RunEvent::Type>{shell::RunEvent::Type::ExitRequested, shell::RunEvent::Type::Exit}));
}

}  // namespace
}  // namespace tuvo::testing

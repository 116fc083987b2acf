#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <thread>

#include "ollama/server.h"
#include "ollama/state.h"
#include "shell/log.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"

namespace tuvo::ollama {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The stand-in in the source tree that ctest names; empty when the variable is not set.
fs::path fake_ollama() {
  const char* source = std::getenv("TUVO_SOURCE_DIR");
  return source != nullptr ? fs::path(source) / "tests/support/fake_ollama.py" : fs::path();
}

// A child that ended but was not waited for keeps its /proc entry, so true means that the process
// ended and was reaped.
bool process_gone(int pid) {
  return !fs::exists("/proc/" + std::to_string(pid));
}

// Gives each test its own state, port and record file. The environment is shared by the whole test
// process, so TearDown must clear what the tests set.
class OllamaStart : public ::testing::Test {
 protected:
  void SetUp() override {
    // Nothing listens here at first, so a server found on this port later is one that the test
    // started.
    port = test::unused_loopback_port();
    auto made = make_ollama_state("http://127.0.0.1:" + std::to_string(port));
    ASSERT_TRUE(made.ok());
    state = made.value();
    // The lambda reads the member when it is called, so a test can still assign other candidates
    // after SetUp.
    state->start.candidates = [this] { return candidates; };
    state->start.ready_budget = 3s;
    ::setenv("FAKE_OLLAMA_RECORD", record.c_str(), 1);
    ASSERT_FALSE(fake_ollama().empty()) << "TUVO_SOURCE_DIR must name the source tree (ctest sets it)";
  }
  void TearDown() override {
    // Stops the server that a test left running, so that it does not outlive the test.
    stop_started_ollama_server(*state);
    for (const char* name :
         {"FAKE_OLLAMA_MODE", "FAKE_OLLAMA_RECORD", "FAKE_OLLAMA_CODE", "FAKE_OLLAMA_SIGNAL", "FAKE_OLLAMA_DELAY"}) {
      ::unsetenv(name);
    }
  }
  void mode(const char* name) { ::setenv("FAKE_OLLAMA_MODE", name, 1); }
  Json recorded() const {
    std::ifstream in(record);
    return Json::parse(in);
  }

  test::TempDir dir;
  // Must stay below `dir`, as members are initialised in the order of declaration and this one
  // uses the folder's path. The same holds for the candidates.
  fs::path record = dir.path() / "record.json";
  // The first path does not exist, so the default list also shows that a missing candidate is
  // passed over.
  std::vector<fs::path> candidates{dir.path() / "missing", fake_ollama()};
  int port = 0;
  std::shared_ptr<OllamaState> state;
};

TEST_F(OllamaStart, StartsWaitsAndIsStoppedAtExit) {
  mode("serve");
  ::setenv("FAKE_OLLAMA_DELAY", "0.6", 1);
  auto result = start_ollama_server(*state);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result.value(), "started");
  Json seen = recorded();
  EXPECT_EQ(seen["argv"], Json::array({"serve"}));
  // The address is handed to the child without its scheme, as host and port.
  EXPECT_EQ(seen["host"], "127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(seen["fds"], Json::array()) << "the child inherited descriptors";
  {
    // The inner block releases the mutex before the stop below, so this thread does not hold it
    // while the server is taken down.
    std::lock_guard lock(state->server_mutex);
    ASSERT_TRUE(state->server.has_value());
  }
  std::vector<std::string> lines;
  // Other parts of the program may log meanwhile, so lines are picked by their target. The sink
  // refers to `lines` and is removed before that goes out of scope.
  int sink = log::add_sink([&](log::Level, std::string_view target, std::string_view message) {
    if (target == "app_lib::ollama::commands") lines.emplace_back(message);
  });
  stop_started_ollama_server(*state);
  log::remove_sink(sink);
  EXPECT_EQ(lines, std::vector<std::string>{"stopped the Ollama server that Tuvo started"});
  EXPECT_TRUE(process_gone(seen["pid"].get<int>()));
}

TEST_F(OllamaStart, ChildEndingEarlyIsReported) {
  mode("exit");
  ::setenv("FAKE_OLLAMA_CODE", "1", 1);
  EXPECT_EQ(start_ollama_server(*state).error(), "Ollama stopped right after starting (exit status: 1).");
  EXPECT_TRUE(process_gone(recorded()["pid"].get<int>()));

  ::setenv("FAKE_OLLAMA_CODE", "137", 1);
  // By shell custom 137 is 128 + 9 and hints at SIGKILL. Here the process really exited with that
  // code, so it is reported as a status and not as a signal.
  EXPECT_EQ(start_ollama_server(*state).error(), "Ollama stopped right after starting (exit status: 137).");

  mode("signal");
  ::setenv("FAKE_OLLAMA_SIGNAL", "9", 1);
  EXPECT_EQ(start_ollama_server(*state).error(), "Ollama stopped right after starting (signal: 9 (SIGKILL)).");
  std::lock_guard lock(state->server_mutex);
  // A failed start leaves no server in the state; the starts above could follow one another for
  // the same reason.
  EXPECT_FALSE(state->server.has_value());
}

TEST_F(OllamaStart, NeverReadyIsKilledAndReapedAtTheBudget) {
  mode("never");
  state->start.ready_budget = 1s;
  // The text is built from the budget, here 1 s, and does not adapt the plural.
  EXPECT_EQ(start_ollama_server(*state).error(), "Ollama did not become ready within 1 seconds.");
  EXPECT_TRUE(process_gone(recorded()["pid"].get<int>()));
}

TEST_F(OllamaStart, AlreadyRunningServerIsLeftAlone) {
  // A plain HTTP server that answers every request with a version takes the place of an Ollama
  // that somebody else started. A second state points at it instead of the fixture's unused port.
  test::LoopbackServer server([](test::HttpExchange& x) { x.respond(200, "OK", R"({"version":"9"})"); });
  auto made = make_ollama_state(server.base_url());
  ASSERT_TRUE(made.ok());
  made.value()->start.candidates = [this] { return candidates; };
  EXPECT_EQ(start_ollama_server(*made.value()).value(), "already-running");
  EXPECT_FALSE(fs::exists(record));
  std::lock_guard lock(made.value()->server_mutex);
  EXPECT_FALSE(made.value()->server.has_value());
}

TEST_F(OllamaStart, NothingInstalled) {
  candidates = {dir.path() / "none", dir.path() / "nothing"};
  EXPECT_EQ(start_ollama_server(*state).error(), "Ollama is not installed.");
}

TEST_F(OllamaStart, ABundleRunsItsInnerExecutable) {
  const fs::path bundle = dir.path() / "Ollama.app";
  fs::create_directories(bundle / "Contents/Resources");
  fs::create_symlink(fake_ollama(), bundle / "Contents/Resources/ollama");
  candidates = {bundle};
  mode("exit");
  ::setenv("FAKE_OLLAMA_CODE", "3", 1);
  EXPECT_EQ(start_ollama_server(*state).error(), "Ollama stopped right after starting (exit status: 3).");
  EXPECT_TRUE(fs::exists(record));
}

TEST_F(OllamaStart, ConcurrentStartsStartOneServer) {
  mode("serve");
  ::setenv("FAKE_OLLAMA_DELAY", "0.3", 1);
  // One slot for each thread, so the two write to different elements and need no lock.
  std::vector<std::string> answers(2);
  std::thread a([&] { answers[0] = start_ollama_server(*state).value_or("failed"); });
  std::thread b([&] { answers[1] = start_ollama_server(*state).value_or("failed"); });
  a.join();
  b.join();
  // Either thread may win. Sorting makes the comparison independent of that, with
  // "already-running" before "started".
  std::sort(answers.begin(), answers.end());
  EXPECT_EQ(answers, (std::vector<std::string>{"already-running", "started"}));
}

TEST(OllamaStartPieces, ExitTextsHostAndCandidates) {
  EXPECT_EQ(describe_child_end(false, 1), "exit status: 1");
  EXPECT_EQ(describe_child_end(true, 15), "signal: 15 (SIGTERM)");
  EXPECT_EQ(ollama_host("http://127.0.0.1:11434"), "127.0.0.1:11434");
  EXPECT_EQ(ollama_executable("/x/Ollama.app"), fs::path("/x/Ollama.app/Contents/Resources/ollama"));
  EXPECT_EQ(ollama_executable("/usr/local/bin/ollama"), fs::path("/usr/local/bin/ollama"));
  // Copied into a string at once, because setenv and unsetenv may invalidate the pointer that
  // getenv returned.
  std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("HOME", "/home/someone", 1);
  // The user's own folder comes before the system folders. Without a home it drops out, as the
  // second list below shows, and is not turned into a relative path.
  EXPECT_EQ(default_ollama_candidates(),
            (std::vector<fs::path>{"/home/someone/.local/bin/ollama", "/usr/local/bin/ollama", "/usr/bin/ollama"}));
  ::unsetenv("HOME");
  ::unsetenv("USERPROFILE");
  EXPECT_EQ(default_ollama_candidates(), (std::vector<fs::path>{"/usr/local/bin/ollama", "/usr/bin/ollama"}));
  if (!home.empty()) ::setenv("HOME", home.c_str(), 1);
}

}  // namespace
}  // namespace tuvo::ollama

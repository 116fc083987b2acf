// The stores survive a kill at any moment of saving: a writer saves settings, words, savings,
// the setup state and the window state in a loop and is killed with SIGKILL a thousand times at
// random points. After every kill each file still parses and holds wholly the value it held
// before the save that was under way, or wholly the new one; never a mix, never a torn file.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "reliability/round_values.h"
#include "support/files.h"
#include "support/temp_dir.h"

extern char** environ;

namespace tuvo {
namespace {

namespace fs = std::filesystem;

constexpr int kKills = 1000;
// Each writer starts its rounds here times its number, so every round is told apart.
constexpr uint64_t kRoundsPerWriter = 1'000'000;

struct Store {
  const char* name;  // as the writer reports it
  const char* file;
  const char* key;  // the member of the stored object, or nothing for the whole document
  std::optional<uint64_t> (*round_of)(const Json&);
};

const std::array<Store, 5> kStores{{
    {"settings", "settings.json", "settings", test::round_of_settings},
    {"vocabulary", "vocabulary.json", "words", test::round_of_words},
    {"savings", "savings.json", "savings", test::round_of_savings},
    {"setup", "setup.json", nullptr, test::round_of_setup_state},
    {"window", "window-state.json", "mascot_position", test::round_of_position},
}};

struct Reports {
  std::map<std::string, uint64_t, std::less<>> last_saved;  // the last round reported, per store
  std::string last;                                         // the store reported last, or "ready"
};

// Starts the writer at `first_round`, kills it `delay` after it is ready and answers its reports.
Reports run_and_kill(const fs::path& folder, uint64_t first_round, std::chrono::microseconds delay) {
  int out[2];
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::string program = STORE_WRITER_CHILD;
  std::string dir = folder.string();
  std::string round = std::to_string(first_round);
  char* argv[] = {program.data(), dir.data(), round.data(), nullptr};
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  EXPECT_EQ(spawned, 0);
  if (spawned != 0) return {};

  std::string text;
  char buffer[4096];
  auto read_some = [&] {
    ssize_t got = ::read(out[0], buffer, sizeof buffer);
    if (got > 0) text.append(buffer, static_cast<size_t>(got));
    return got;
  };
  while (text.find('\n') == std::string::npos && read_some() > 0) {
  }
  std::this_thread::sleep_for(delay);
  ::kill(pid, SIGKILL);
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  while (read_some() > 0) {
  }
  ::close(out[0]);
  EXPECT_TRUE(text.starts_with("ready ")) << "the writer did not start: " << text;
  EXPECT_TRUE(WIFSIGNALED(status)) << "the writer ended on its own with " << WEXITSTATUS(status);

  Reports reports;
  std::istringstream lines(text);
  std::string name;
  uint64_t saved = 0;
  while (lines >> name >> saved) {
    if (name != "ready") reports.last_saved[name] = saved;
    reports.last = name;
  }
  return reports;
}

// What a store's file holds: nothing when there is no file yet, else the round (or a failure).
std::optional<uint64_t> stored_round(const fs::path& folder, const Store& store, int kill) {
  const auto file = folder / store.file;
  if (!fs::exists(file)) return std::nullopt;
  const auto text = test::read_text(file);
  const auto document = Json::parse(text, nullptr, false);
  EXPECT_FALSE(document.is_discarded()) << store.file << " is torn after kill " << kill << ": " << text.substr(0, 200);
  if (document.is_discarded()) return std::nullopt;
  const Json& value = store.key ? document.value(store.key, Json()) : document;
  auto round = store.round_of(value);
  EXPECT_TRUE(round.has_value()) << store.file << " mixes values after kill " << kill << ": " << text.substr(0, 300);
  return round;
}

TEST(CrashSafety, EveryStoreHoldsTheOldOrTheNewValueAfterAThousandKills) {
  test::TempDir dir;
  std::mt19937 random(20240611);
  // Most kills land while the writer saves; a few before its first save is through.
  std::uniform_int_distribution<int> delay_us(0, 25'000);
  std::map<std::string, std::optional<uint64_t>, std::less<>> held;  // what each file held after the last kill
  // How often the kill came while each store's save was under way (the one after the last report).
  std::map<std::string, int, std::less<>> kills_while_saving;
  for (int kill = 1; kill <= kKills; ++kill) {
    const uint64_t first_round = static_cast<uint64_t>(kill) * kRoundsPerWriter;
    const auto reports = run_and_kill(dir.path(), first_round, std::chrono::microseconds(delay_us(random)));
    if (HasFailure()) return;
    size_t last = 0;
    while (last < kStores.size() && reports.last != kStores[last].name) ++last;
    ++kills_while_saving[kStores[last < kStores.size() ? (last + 1) % kStores.size() : 0].name];
    for (const auto& store : kStores) {
      const auto now = stored_round(dir.path(), store, kill);
      if (HasFailure()) return;
      // Reported round R: the file holds R, or R + 1 when that save was through but not reported.
      // Nothing reported: what it held before, or this writer's first round.
      std::set<std::optional<uint64_t>> allowed;
      if (auto reported = reports.last_saved.find(store.name); reported != reports.last_saved.end()) {
        allowed = {reported->second, reported->second + 1};
      } else {
        allowed = {held[store.name], first_round};
      }
      ASSERT_TRUE(allowed.contains(now)) << store.file << " after kill " << kill << " holds round "
                                         << (now ? std::to_string(*now) : "none");
      held[store.name] = now;
    }
  }
  std::cout << "kills while saving:";
  for (const auto& store : kStores) std::cout << " " << store.name << " " << kills_while_saving[store.name];
  std::cout << "\n";
  for (const auto& store : kStores) {
    // How the kills spread over the stores depends on the machine's load; each must be hit.
    EXPECT_GE(kills_while_saving[store.name], kKills / 200) << "few kills while saving " << store.file;
  }
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    const auto name = entry.path().filename().string();
    EXPECT_EQ(name.find("unreadable"), std::string::npos) << name;
    EXPECT_EQ(name.find("corrupt"), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace tuvo

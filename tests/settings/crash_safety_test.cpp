/*
 * Spawns a child process that keeps saving settings, vocabulary and savings, kills it after a
 * random delay, then checks that the files on disk still parse. One folder serves the 200 rounds,
 * so a child starts from whatever the previous kill left behind. The child is reaped before the
 * files are read, so nothing writes to them during the checks.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include "savings/savings.h"
#include "settings/settings.h"
#include "support/temp_dir.h"

extern char** environ;

namespace tuvo {
namespace {

// Starts the writer, waits until it has begun saving, kills it after `delay` and reaps it.
void run_and_kill(const std::filesystem::path& folder, std::chrono::microseconds delay) {
  int out[2];
  // The close-on-exec flag keeps the original pipe ends out of the child; its stdout, made by the
  // dup2 action, is its one write end.
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::string program = STORE_WRITER_CHILD;
  std::string dir = folder.string();
  char* argv[] = {program.data(), dir.data(), nullptr};
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ASSERT_EQ(spawned, 0);
  char ready[6] = {};
  // Blocks until "ready\n" arrives. The parent's write end is already closed, so a child that
  // exits early gives 0 here instead of a hang.
  ssize_t got = ::read(out[0], ready, sizeof ready);
  ::close(out[0]);
  std::this_thread::sleep_for(delay);
  ::kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // Checked after the reap, so a failed start leaves no zombie process.
  ASSERT_EQ(got, 6) << "the writer did not start";
  ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended on its own with " << WEXITSTATUS(status);
}

std::optional<Json> read_document(const std::filesystem::path& file) {
  // A missing file is a legal outcome: the kill may land before the first save.
  if (!std::filesystem::exists(file)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto parsed = Json::parse(text, nullptr, false);
  EXPECT_FALSE(parsed.is_discarded()) << file << " is torn: " << text.substr(0, 200);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

TEST(CrashSafety, StoresParseAfterAKillAtAnyMoment) {
  test::TempDir dir;
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> delay_us(0, 30000);
  int with_files = 0;
  for (int kill = 0; kill < 200; ++kill) {
    run_and_kill(dir.path(), std::chrono::microseconds(delay_us(random)));
    // A fatal assertion in the helper returns from the helper alone, so the test has to stop
    // itself.
    if (HasFatalFailure()) return;
    auto settings = read_document(dir.path() / "settings.json");
    auto words = read_document(dir.path() / "vocabulary.json");
    auto history = read_document(dir.path() / "savings.json");
    if (settings) {
      ++with_files;
      EXPECT_TRUE(parse_settings((*settings)["settings"]).ok()) << "kill " << kill;
    }
    if (words) {
      EXPECT_TRUE((*words)["words"].is_array()) << "kill " << kill;
    }
    if (history) {
      EXPECT_TRUE(savings::parse_savings((*history)["savings"]).has_value()) << "kill " << kill;
    }
  }
  EXPECT_GT(with_files, 150) << "the writer rarely got to save";
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().filename().string().find("unreadable"), std::string::npos) << entry.path();
  }
}

}  // namespace
}  // namespace tuvo

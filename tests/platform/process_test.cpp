/*
 * Runs real child processes and checks what comes back from them: exit status, captured text,
 * inherited descriptors and signal settings. The run_process cases start a command and get its
 * whole outcome in one result, while the ChildProcess cases hold the child themselves and pass
 * through spawn, pipe reads and wait in turn. The last cases turn to finding a program on PATH and
 * to naming the installed program behind a start path, the latter with a made-up set of installed
 * files.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <thread>

#include "platform/scratch_dir.h"

namespace tuvo::platform {
namespace {

// Runs the script through sh, so redirections, $$ and exec work in it. No capture flag is set
// here: run_process returns the output without one, but a test that calls spawn and reads a pipe
// must set it itself.
ProcessOptions shell(const std::string& script) {
  ProcessOptions options;
  options.argv = {"sh", "-c", script};
  return options;
}

TEST(RunProcess, CapturesBothOutputsAndExitCode) {
  auto out = run_process(shell("printf out; printf err >&2; exit 3"));
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->exit_code, 3);
  EXPECT_EQ(out->stdout_text, "out");
  EXPECT_EQ(out->stderr_text, "err");
  EXPECT_FALSE(out->timed_out);
}

TEST(RunProcess, SignalledChildReports128PlusSignal) {
  // The shell expands $$ to its own pid and so ends by signal, not by exit: SIGTERM is 15, which
  // makes the expected code 143.
  auto out = run_process(shell("kill -TERM $$"));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->exit_code, 128 + SIGTERM);
}

TEST(RunProcess, KilledAndReapedAtDeadline) {
  // exec turns the shell itself into sleep. Otherwise sleep could be a separate process that
  // outlives a kill aimed at the shell and holds the output pipe open.
  auto out = run_process(shell("echo started; exec sleep 30"), std::chrono::milliseconds(200));
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->timed_out);
  EXPECT_EQ(out->exit_code, 128 + SIGKILL);
  // What the child wrote before the deadline is still returned.
  EXPECT_EQ(out->stdout_text, "started\n");
}

TEST(RunProcess, OutputIsCappedWithoutBlockingTheChild) {
  // 4 MiB through a 1 KiB cap: the child must still run to its end.
  auto out = run_process(shell("head -c 4194304 /dev/zero; echo done >&2"), std::chrono::seconds(20), 1024);
  ASSERT_TRUE(out);
  EXPECT_FALSE(out->timed_out);
  EXPECT_EQ(out->exit_code, 0);
  // The text stops at the cap, yet head could only finish if the rest was read too, since 4 MiB is
  // far more than a pipe holds. The "done" on stderr is printed after head has ended.
  EXPECT_EQ(out->stdout_text.size(), 1024u);
  EXPECT_EQ(out->stderr_text, "done\n");
}

TEST(RunProcess, MissingProgramIsAnError) {
  ProcessOptions options;
  options.argv = {"tuvo-no-such-program-here"};
  auto out = run_process(options);
  // A program that cannot be started is an error of the call, not an outcome with an exit code
  // such as the 127 a shell would give.
  ASSERT_FALSE(out);
  EXPECT_NE(out.error().find("tuvo-no-such-program-here"), std::string::npos);
}

TEST(RunProcess, EnvironmentOverridesAndWorkingDir) {
  testing::ScratchDir dir;
  auto options = shell("printf '%s:' \"$TUVO_TEST_VALUE\"; pwd");
  options.env_overrides["TUVO_TEST_VALUE"] = "given";
  options.working_dir = dir.path().string();
  auto out = run_process(options);
  ASSERT_TRUE(out);
  // The temporary folder may be reached through a link, and pwd may print the resolved path, so
  // the expected path is resolved as well.
  EXPECT_EQ(out->stdout_text, "given:" + std::filesystem::canonical(dir.path()).string() + "\n");
}

TEST(RunProcess, ChildInheritsNoDescriptorsButTheStandardOnes) {
  // A descriptor opened here without close-on-exec must still not reach the child.
  int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 0);
  auto out = run_process(shell("ls /proc/self/fd"));
  ::close(leaked);
  ASSERT_TRUE(out);
  // 0, 1, 2 and the descriptor ls itself uses to read the folder.
  std::vector<std::string> fds;
  std::string line;
  for (char c : out->stdout_text) {
    if (c == '\n') {
      fds.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  // The child numbers its own descriptors from the lowest free one, so ls reads the folder on 3.
  // If the leaked number is 3, it is therefore listed once without being inherited; if it is 5, it
  // must not be listed at all.
  EXPECT_EQ(std::count(fds.begin(), fds.end(), std::to_string(leaked)), leaked <= 3 ? 1 : 0) << out->stdout_text;
  EXPECT_LE(fds.size(), 4u) << out->stdout_text;
}

TEST(RunProcess, ChildStartsWithDefaultSigpipe) {
  struct sigaction ignore {};
  // An ignored signal stays ignored across exec, unlike one with a handler, so the child has the
  // default only if the spawn puts it back.
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous {};
  sigaction(SIGPIPE, &ignore, &previous);
  auto out = run_process(shell("sed -n 's/^SigIgn:\\t//p' /proc/self/status"));
  // Restored before the first assertion, which could leave the test early and keep SIGPIPE ignored
  // for later tests.
  sigaction(SIGPIPE, &previous, nullptr);
  ASSERT_TRUE(out);
  // SigIgn is a hexadecimal mask in which signal n has bit n - 1: SIGPIPE is 13, so the bit tested
  // is 0x1000.
  const unsigned long long ignored = std::stoull(out->stdout_text, nullptr, 16);
  EXPECT_EQ(ignored & (1ULL << (SIGPIPE - 1)), 0u) << out->stdout_text;
}

TEST(ChildProcess, StdinPipeAndWait) {
  ProcessOptions options;
  options.argv = {"cat"};
  options.pipe_stdin = true;
  options.capture_stdout = true;
  auto child = ChildProcess::spawn(options);
  ASSERT_TRUE(child) << child.error();
  std::string text = "hello";
  ASSERT_EQ(::write(child->stdin_fd(), text.data(), text.size()), 5);
  // cat ends only at end of input, so wait() below would hang if this end stayed open.
  child->close_stdin();
  std::string got(16, '\0');
  ssize_t n = ::read(child->stdout_fd(), got.data(), got.size());
  ASSERT_EQ(n, 5);
  got.resize(5);
  EXPECT_EQ(got, "hello");
  EXPECT_EQ(child->wait(), 0);
  EXPECT_TRUE(child->reaped());
  // The status is remembered: the child is already reaped, and the system would not give it a
  // second time.
  EXPECT_EQ(child->try_wait(), 0);
}

TEST(ChildProcess, WaitForTimesOutThenDestructorKillsAndReaps) {
  pid_t pid = -1;
  {
    auto child = ChildProcess::spawn(shell("exec sleep 30"));
    ASSERT_TRUE(child);
    pid = child->pid();
    EXPECT_FALSE(child->wait_for(std::chrono::milliseconds(50)).has_value());
    EXPECT_FALSE(child->try_wait().has_value());
  }
  // Reaped: the pid no longer names a child of ours.
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
  // waitpid would return 0 for a child still running and the pid for one that ended unreaped; only
  // ECHILD shows that the destructor did both steps.
  EXPECT_EQ(errno, ECHILD);
}

TEST(ChildProcess, NewSessionDetachesFromOurGroup) {
  auto options = shell("ps -o sid= -p $$");
  options.capture_stdout = true;
  options.new_session = true;
  auto child = ChildProcess::spawn(options);
  ASSERT_TRUE(child);
  pid_t pid = child->pid();
  std::string text(64, '\0');
  ssize_t n = ::read(child->stdout_fd(), text.data(), text.size());
  child->wait();
  // Without ps the shell writes only to stderr, and the read meets end of file. The child has been
  // waited for by then, so skipping leaves nothing behind.
  if (n <= 0) GTEST_SKIP() << "ps is not available";
  text.resize(static_cast<size_t>(n));
  // The leader of a new session gives it its own pid as id. stoi skips the spaces ps may pad the
  // number with.
  EXPECT_EQ(std::stoi(text), pid);
}

TEST(FindProgram, FindsOnPathAndRefusesMissing) {
  auto sh = find_program("sh");
  ASSERT_TRUE(sh);
  EXPECT_EQ(sh->front(), '/');
  EXPECT_FALSE(find_program("tuvo-no-such-program-here"));
  EXPECT_FALSE(find_program(""));
  EXPECT_EQ(find_program("/bin/sh"), std::optional<std::string>("/bin/sh"));
}

TEST(InstalledProgram, NamesTheProgramNowAtTheStartPath) {
  struct Case {
    std::string name;
    std::string link;
    // Given apart from the link because the text alone cannot tell a removed program from one
    // whose name ends in " (deleted)".
    bool removed;
    std::vector<std::string> programs;  // paths where a program is installed now
    std::optional<std::string> expected;
    std::string error;
  };
  // Only one mark is taken off, and only for a removed program: "/opt/tuvo (deleted) (deleted)"
  // gives "/opt/tuvo (deleted)", even though "/opt/tuvo" is installed too.
  const std::vector<Case> cases = {
      {"a program still in place", "/usr/bin/tuvo", false, {"/usr/bin/tuvo"}, "/usr/bin/tuvo", ""},
      {"replaced by an upgrade", "/usr/bin/tuvo (deleted)", true, {"/usr/bin/tuvo"}, "/usr/bin/tuvo", ""},
      {"removed with nothing in its place",
       "/usr/bin/tuvo (deleted)",
       true,
       {},
       std::nullopt,
       "/usr/bin/tuvo was removed"},
      {"a name that really ends in the mark",
       "/opt/tuvo (deleted)",
       false,
       {"/opt/tuvo (deleted)", "/opt/tuvo"},
       "/opt/tuvo (deleted)",
       ""},
      {"that name replaced in its turn",
       "/opt/tuvo (deleted) (deleted)",
       true,
       {"/opt/tuvo (deleted)", "/opt/tuvo"},
       "/opt/tuvo (deleted)",
       ""},
      {"a folder name with the mark",
       "/opt/x (deleted)/tuvo (deleted)",
       true,
       {"/opt/x (deleted)/tuvo"},
       "/opt/x (deleted)/tuvo",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> asked;
    // Stands in for a look at the disk and notes each path asked about, so the check at the end
    // can tell whether a lookup took place.
    auto found = installed_program(c.link, c.removed, [&](const std::string& path) {
      asked.push_back(path);
      return std::find(c.programs.begin(), c.programs.end(), path) != c.programs.end();
    });
    if (c.expected) {
      ASSERT_TRUE(found) << found.error();
      EXPECT_EQ(*found, *c.expected);
    } else {
      ASSERT_FALSE(found);
      EXPECT_EQ(found.error(), c.error);
    }
    EXPECT_EQ(asked.empty(), !c.removed) << "a program in place is not looked for";
  }
}

}  // namespace
}  // namespace tuvo::platform

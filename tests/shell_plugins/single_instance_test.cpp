#include "shell/plugins/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/process.h"
#include "platform/scratch_dir.h"
#include "shell/app.h"
#include "shell/fake/fake_backend.h"

namespace tuvo::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tuvo::testing::ScratchDir;

// Collects handovers from the listener thread.
struct Received {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<Handover> handovers;

  std::function<void(Handover)> sink() {
    return [this](Handover h) {
      std::lock_guard lock(mutex);
      handovers.push_back(std::move(h));
      cv.notify_all();
    };
  }
  bool wait_for_count(size_t n) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, 5s, [&] { return handovers.size() >= n; });
  }
};

TEST(Handover, RoundTripsArgumentsAndFolder) {
  for (const Handover& h : {Handover{{}, "/"}, Handover{{"--summon", "", std::string("a\0b", 3)}, "/home/u/x y"}}) {
    auto decoded = decode_handover(encode_handover(h));
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(*decoded, h);
  }
}

TEST(Handover, RejectsMalformedAndOversizedMessages) {
  const std::string good = encode_handover({{"--summon"}, "/tmp"});
  std::string huge_count = "TUVO-INSTANCE-1";
  huge_count += std::string("\xff\xff\xff\xff", 4);
  std::string long_length = "TUVO-INSTANCE-1";
  long_length += std::string("\x00\x00\x00\x01\x7f\xff\xff\xff", 8);
  for (const std::string& bytes :
       {std::string(), std::string("hello"), good.substr(0, good.size() - 1), good + "x", huge_count, long_length,
        std::string("TUVO-INSTANCE-1\0\0\0\0", 19), std::string(kMaxHandoverBytes + 1, 'T')}) {
    EXPECT_FALSE(decode_handover(bytes)) << bytes.size();
  }
}

TEST(SingleInstance, SecondCopyHandsOverToTheFirst) {
  ScratchDir dir;
  Received received;
  auto first = SingleInstance::acquire(dir / "app.instance", {{"first"}, "/"}, received.sink());
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(first->role, SingleInstance::Role::Primary);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "app.instance").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  Handover second{{"--summon"}, "/work"};
  auto handed = SingleInstance::acquire(dir / "app.instance", second, nullptr);
  ASSERT_TRUE(handed) << handed.error();
  EXPECT_EQ(handed->role, SingleInstance::Role::HandedOver);
  EXPECT_EQ(handed->primary, nullptr);
  ASSERT_TRUE(received.wait_for_count(1));
  EXPECT_EQ(received.handovers[0], second);

  // Once the first copy is gone, the next start becomes the first.
  first->primary.reset();
  auto third = SingleInstance::acquire(dir / "app.instance", {{}, "/"}, nullptr);
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ(third->role, SingleInstance::Role::Primary);
}

TEST(SingleInstance, LeftoverSocketOfADeadCopyIsReplaced) {
  ScratchDir dir;
  auto path = dir / "app.instance";
  {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);  // the file stays; connecting to it is refused
  }
  auto acquired = SingleInstance::acquire(path, {{}, "/"}, nullptr);
  ASSERT_TRUE(acquired) << acquired.error();
  EXPECT_EQ(acquired->role, SingleInstance::Role::Primary);
  auto second = SingleInstance::acquire(path, {{"x"}, "/"}, nullptr);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->role, SingleInstance::Role::HandedOver);
}

TEST(SingleInstance, ConnectionsFromAnotherUserAreDropped) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ScratchDir dir;
  ::chmod(dir.path().c_str(), 0711);
  auto path = dir / "app.instance";
  Received received;
  auto first = SingleInstance::acquire(path, {{}, "/"}, received.sink());
  ASSERT_TRUE(first);
  ::chmod(path.c_str(), 0666);  // as if the folder did not protect it
  const std::string message = encode_handover({{"hostile"}, "/"});
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(11);
    (void)!::write(fd, message.data(), message.size());
    ::shutdown(fd, SHUT_WR);
    char ack = 0;
    ::_exit(::read(fd, &ack, 1) == 1 ? 12 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // Root inside a user namespace cannot become a user the namespace does not map.
  if (WEXITSTATUS(status) == 10) GTEST_SKIP() << "cannot act as another user here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::this_thread::sleep_for(100ms);
  std::lock_guard lock(received.mutex);
  EXPECT_TRUE(received.handovers.empty());
}

TEST(SingleInstancePlugin, CallbackRunsOnTheMainThreadOfTheFirstApp) {
  ScratchDir dir;
  auto path = dir / "app.instance";
  std::vector<std::string> got_args;
  std::string got_cwd;
  std::thread::id got_thread;
  auto backend = std::make_unique<fake::FakeBackend>();
  auto* fake = backend.get();
  AppBuilder builder(AppConfig{}, std::move(backend));
  builder.plugin(std::make_unique<SingleInstancePlugin>(
      [&](App&, std::vector<std::string> args, std::string cwd) {
        got_args = std::move(args);
        got_cwd = std::move(cwd);
        got_thread = std::this_thread::get_id();
      },
      path, Handover{{}, "/"}));
  auto app = builder.build();
  ASSERT_TRUE(app) << app.error();

  auto second = SingleInstance::acquire(path, {{"--summon"}, "/srv"}, nullptr);
  ASSERT_TRUE(second) << second.error();
  ASSERT_EQ(second->role, SingleInstance::Role::HandedOver);
  ASSERT_TRUE(fake->pump_until([&] { return !got_cwd.empty(); }));
  EXPECT_EQ(got_args, std::vector<std::string>{"--summon"});
  EXPECT_EQ(got_cwd, "/srv");
  EXPECT_EQ(got_thread, std::this_thread::get_id());
}

TEST(SingleInstancePlugin, RealSecondProcessHandsOverAndExitsWithZero) {
  ScratchDir dir;
  ScratchDir work;
  auto path = dir / "app.instance";
  Received received;
  auto first = SingleInstance::acquire(path, {{}, "/"}, received.sink());
  ASSERT_TRUE(first) << first.error();

  platform::ProcessOptions options;
  options.argv = {SINGLE_INSTANCE_CHILD, path.string(), "--summon"};
  options.working_dir = work.path().string();
  options.capture_stdout = true;
  auto out = platform::run_process(options, 20s);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->exit_code, 0) << out->stdout_text << out->stderr_text;
  EXPECT_EQ(out->stdout_text.find("primary"), std::string::npos);
  ASSERT_TRUE(received.wait_for_count(1));
  EXPECT_EQ(received.handovers[0].args, (std::vector<std::string>{path.string(), "--summon"}));
  EXPECT_EQ(received.handovers[0].cwd, fs::canonical(work.path()).string());

  // Without a running copy the same program becomes the first.
  first->primary.reset();
  auto alone = platform::run_process(options, 20s);
  ASSERT_TRUE(alone);
  EXPECT_EQ(alone->exit_code, 3);
  EXPECT_EQ(alone->stdout_text, "primary\n");
}

}  // namespace
}  // namespace tuvo::shell

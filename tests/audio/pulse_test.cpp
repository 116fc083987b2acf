// The microphone for real: a private PulseAudio server with a null sink whose monitor is
// remapped into a capture source, fed by pacat.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <regex>

#include "audio/commands.h"
#include "audio/device_list.h"
#include "audio/mic_source.h"
#include "audio/session.h"
#include "audio/test_commands.h"
#include "platform/process.h"
#include "shell/fake/fake_backend.h"
#include "support/temp_dir.h"

// The sound server's client library is not built with ThreadSanitizer: the start-up handshake of
// its own threads looks like a race to it.
extern "C" const char* __tsan_default_suppressions() {  // NOLINT(bugprone-reserved-identifier)
  // ThreadSanitizer's runtime calls this function by name and reads one "kind:pattern" rule per
  // line. The first pattern carries the library's version number, so it matches only that
  // release's file name.
  return "race:libpulsecommon-16.1.so\nrace:libpulse.so.0\n";
}

namespace tuvo::audio {
namespace {

// Owns the temporary folder, the server process and at most one pacat feeder. The constructor also
// points this test process at the server, because the code under test opens its sound connection
// in-process.
class SoundServer {
 public:
  SoundServer() {
    ::chmod(dir_.path().c_str(), 0700);
    std::filesystem::create_directories(dir_.path() / "run");
    ::chmod((dir_.path() / "run").c_str(), 0700);
    // One path used twice: the server listens on this socket, and PULSE_SERVER below sends the
    // clients to it.
    auto socket = (dir_.path() / "native").string();
    std::ofstream(config_path())
        << "load-module module-native-protocol-unix auth-anonymous=1 auth-cookie-enabled=0 socket=" << socket << "\n"
        << "load-module module-null-sink sink_name=testsink rate=48000 channels=2 format=float32le\n"
        << "load-module module-remap-source master=testsink.monitor source_name=mic\n"
        << "set-default-source mic\n";
    env_ = {{"PULSE_SERVER", "unix:" + socket},
            {"XDG_RUNTIME_DIR", (dir_.path() / "run").string()},
            {"PULSE_COOKIE", (dir_.path() / "cookie").string()},
            {"HOME", dir_.path().string()}};
    // setenv reaches the client library inside this process, while env_ is passed again as
    // overrides to each child that is spawned. It has to happen before the code under test first
    // connects, or that code would look for the user's own sound server.
    for (const auto& [k, v] : env_) setenv(k.c_str(), v.c_str(), 1);
    platform::ProcessOptions options;
    // The server stays in the foreground so that the child's pid is the server's own, which the
    // signals below rely on. -n skips the default script, so only the modules in config_path() are
    // loaded, and an idle time of -1 keeps the server alive between tests, when no client is
    // connected.
    options.argv = {"/usr/bin/pulseaudio",
                    "--daemonize=no",
                    "--exit-idle-time=-1",
                    "-n",
                    "-F",
                    config_path(),
                    "--use-pid-file=no",
                    "--log-target=file:" + (dir_.path() / "server.log").string()};
    options.env_overrides = env_;
    auto spawned = platform::ChildProcess::spawn(options);
    if (!spawned) throw std::runtime_error(spawned.error());
    server_.emplace(std::move(*spawned));
    // Gives the server up to 100 tries with 50 ms between them, about 5 s plus the time pactl
    // takes. Running out of tries is not reported here; SetUp() asserts ready() before each test.
    for (int i = 0; i < 100 && !ready(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ~SoundServer() {
    // The feeder is a client of the server, so it goes first.
    stop_feeding();
    if (server_) {
      server_->kill(SIGTERM);
      // SIGTERM stays pending in a process held by SIGSTOP, while SIGKILL ends it even then. The
      // last wait collects the killed child.
      if (!server_->wait_for(std::chrono::seconds(5))) server_->kill(SIGKILL);
      (void)server_->wait_for(std::chrono::seconds(5));
    }
  }

  bool ready() { return pactl({"info"}).has_value(); }
  // A server that stops answering, and answers again.
  void freeze() { server_->kill(SIGSTOP); }
  void thaw() { server_->kill(SIGCONT); }

  // Returns what pactl printed, or nullopt when it could not be run or exited with an error, so
  // ready() needs nothing more than a successful "info".
  std::optional<std::string> pactl(std::vector<std::string> args) {
    platform::ProcessOptions options;
    options.argv = {"/usr/bin/pactl"};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.env_overrides = env_;
    options.capture_stdout = true;
    auto ran = platform::run_process(options, std::chrono::seconds(5));
    if (!ran || ran->exit_code != 0) return std::nullopt;
    return ran->stdout_text;
  }

  // Plays interleaved 48 kHz stereo float samples into the null sink.
  void feed(const std::vector<float>& interleaved) {
    auto raw = dir_.path() / "feed.raw";
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // before pacat opens it. Each float takes 4 bytes.
    std::ofstream(raw, std::ios::binary)
        .write(reinterpret_cast<const char*>(interleaved.data()), static_cast<std::streamsize>(interleaved.size() * 4));
    platform::ProcessOptions options;
    options.argv = {"/usr/bin/pacat",    "--raw", "--format=float32le", "--rate=48000", "--channels=2",
                    "--latency-msec=20", "-d",    "testsink",           raw.string()};
    options.env_overrides = env_;
    auto spawned = platform::ChildProcess::spawn(options);
    // A fatal assertion leaves only this method: feeder_ stays empty and the calling test runs on
    // with a failure recorded.
    ASSERT_TRUE(spawned) << spawned.error();
    feeder_.emplace(std::move(*spawned));
  }
  void stop_feeding() {
    if (feeder_) {
      feeder_->kill(SIGKILL);
      (void)feeder_->wait();
      feeder_.reset();
    }
  }
  // Lets pacat play its file to the end, for at most 30 s, where stop_feeding() cuts it off.
  void wait_for_feed() {
    if (feeder_) (void)feeder_->wait_for(std::chrono::seconds(30));
    feeder_.reset();
  }

  std::optional<std::string> remap_module_index() {
    auto modules = pactl({"list", "short", "modules"});
    if (!modules) return std::nullopt;
    std::smatch m;
    // The short list has one module per line, index first, then the name: a line starting "7", a
    // tab and "module-remap-source" gives "7", which unload-module accepts.
    std::regex line(R"((\d+)\s+module-remap-source)");
    if (std::regex_search(*modules, m, line)) return m[1].str();
    return std::nullopt;
  }

 private:
  std::string config_path() const { return (dir_.path() / "test.pa").string(); }

  test::TempDir dir_;
  std::map<std::string, std::string> env_;
  std::optional<platform::ChildProcess> server_;
  std::optional<platform::ChildProcess> feeder_;
};

// Durations are in seconds, and each frame holds two equal samples, left and right. One second of
// tone is 48000 frames or 96000 floats, a 440 Hz sine with a peak of 0.5.
std::vector<float> stereo_burst(double silence_before, double tone, double silence_after) {
  std::vector<float> out;
  auto frames = [](double s) { return static_cast<size_t>(s * 48000); };
  out.resize(frames(silence_before) * 2, 0.0F);
  for (size_t i = 0; i < frames(tone); ++i) {
    auto v = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(i) / 48000));
    out.push_back(v);
    out.push_back(v);
  }
  out.resize(out.size() + frames(silence_after) * 2, 0.0F);
  return out;
}

// One server serves the whole suite, since starting it is slow. A test that freezes it or changes
// its modules must put it back for those that follow.
struct PrivateSoundServer : ::testing::Test {
  static void SetUpTestSuite() {
    // The skip returns from this function, so server stays null; deleting a null pointer in
    // TearDownTestSuite() does nothing.
    if (!std::filesystem::exists("/usr/bin/pulseaudio")) GTEST_SKIP() << "pulseaudio is not installed";
    server = new SoundServer();
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(server, nullptr);
    ASSERT_TRUE(server->ready());
  }
  static SoundServer* server;
};
SoundServer* PrivateSoundServer::server = nullptr;

// Pops until the time is up and joins the samples of all chunks. The optional vectors receive each
// chunk's size and each error; an AudioEnd is passed over and does not end the loop. The deadline
// is checked between pops, so the call can overrun by one pop's wait.
std::vector<float> collect(AudioQueue& queue, std::chrono::milliseconds for_how_long,
                           std::vector<size_t>* sizes = nullptr, std::vector<AudioError>* errors = nullptr) {
  std::vector<float> all;
  auto until = std::chrono::steady_clock::now() + for_how_long;
  while (std::chrono::steady_clock::now() < until) {
    auto m = queue.pop();
    if (!m) continue;
    if (auto* chunk = std::get_if<AudioChunk>(&*m)) {
      if (sizes) sizes->push_back(chunk->samples.size());
      all.insert(all.end(), chunk->samples.begin(), chunk->samples.end());
    } else if (auto* error = std::get_if<AudioError>(&*m)) {
      if (errors) errors->push_back(*error);
    }
  }
  return all;
}

TEST_F(PrivateSoundServer, ListsTheCaptureSourceButNoMonitors) {
  auto sources = server->pactl({"list", "short", "sources"});
  ASSERT_TRUE(sources);
  EXPECT_NE(sources->find("testsink.monitor"), std::string::npos);  // the server has two sources
  auto devices = list_input_devices();
  ASSERT_EQ(devices.size(), 1U);  // and only the capture source is offered
  EXPECT_TRUE(devices[0].is_default);
  // The offered name is the device's readable description, not the source_name "mic" from the
  // configuration.
  EXPECT_TRUE(devices[0].name.starts_with("Remapped")) << devices[0].name;
}

TEST_F(PrivateSoundServer, AServerThatStopsAnsweringGivesNoDevicesInsteadOfHanging) {
  // A stopped process keeps its socket open, so clients can still reach it but get no reply. That
  // makes this the time-out case, not a refused connection.
  server->freeze();
  auto devices = list_input_devices();
  MicSource mic(std::nullopt);
  auto started = mic.start(make_audio_queue(4));
  // Thawed before the first assertion, since a failed ASSERT returns at once and would leave the
  // shared server frozen for later tests.
  server->thaw();
  EXPECT_TRUE(devices.empty());
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().kind, AudioErrorKind::NoDevice);
  ASSERT_EQ(list_input_devices().size(), 1U);
}

TEST_F(PrivateSoundServer, StereoAt48kArrivesAsMonoAt16kOfTheRightLength) {
  auto queue = make_audio_queue(1000);
  // A wanted device that is absent must not fail the start; recording goes on with the microphone
  // there is.
  MicSource mic(std::string("a microphone that is not connected"));
  ASSERT_TRUE(mic.start(queue));
  server->feed(stereo_burst(2.5, 1.0, 1.0));
  std::vector<size_t> sizes;
  // The burst lasts 2.5 + 1 + 1 = 4.5 s, so 5.5 s of collecting leaves a second for pacat's start
  // and the latency.
  auto recorded = collect(*queue, std::chrono::milliseconds(5500), &sizes);
  server->wait_for_feed();
  mic.stop();
  // Stopping may leave a last, shorter chunk in the queue. It belongs to the recording, and the
  // size check below exempts the final entry for the same reason.
  auto tail = collect(*queue, std::chrono::milliseconds(100), &sizes);
  recorded.insert(recorded.end(), tail.begin(), tail.end());

  ASSERT_GT(sizes.size(), 2U);
  for (size_t i = 0; i + 1 < sizes.size(); ++i) EXPECT_EQ(sizes[i], 1600U);
  // The tone: from the first to the last sample above a quarter of its amplitude.
  size_t first = recorded.size();
  // Starting values that fail the ASSERT_LT below when no sample passes the threshold.
  size_t last = 0;
  for (size_t i = 0; i < recorded.size(); ++i) {
    if (std::fabs(recorded[i]) > 0.125F) {
      first = std::min(first, i);
      last = i;
    }
  }
  ASSERT_LT(first, last) << "no tone arrived";
  // One second at 16 kHz is 16000 samples, with 1% or 10 ms allowed at the edges. Audio passed on
  // at 48 kHz would measure about 48000.
  EXPECT_NEAR(static_cast<double>(last - first), 16000.0, 160.0);
  size_t crossings = 0;
  // A sine changes sign twice per cycle, so one second of 440 Hz gives about 880 changes, and half
  // of that is the frequency.
  for (size_t i = first + 1; i <= last; ++i) crossings += (recorded[i - 1] < 0) != (recorded[i] < 0) ? 1 : 0;
  EXPECT_NEAR(static_cast<double>(crossings) / 2.0, 440.0, 5.0);
}

TEST_F(PrivateSoundServer, UnloadingTheSourceReportsDeviceLost) {
  auto queue = make_audio_queue(1000);
  MicSource mic(std::nullopt);
  ASSERT_TRUE(mic.start(queue));
  (void)collect(*queue, std::chrono::milliseconds(300));
  // The index is asked for at run time, because the server hands it out when the module is loaded.
  auto index = server->remap_module_index();
  ASSERT_TRUE(index);
  ASSERT_TRUE(server->pactl({"unload-module", *index}));
  std::vector<AudioError> errors;
  (void)collect(*queue, std::chrono::milliseconds(1000), nullptr, &errors);
  mic.stop();
  // Exactly one within the second: a lost device must not flood the queue with repeats.
  ASSERT_EQ(errors.size(), 1U);
  EXPECT_EQ(errors[0].kind, AudioErrorKind::DeviceLost);
  EXPECT_EQ(errors[0].message, "The microphone was disconnected or stopped working.");

  // With no capture source left there is no microphone.
  MicSource none(std::nullopt);
  auto started = none.start(make_audio_queue(4));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().kind, AudioErrorKind::NoDevice);
  EXPECT_EQ(started.error().message, "No microphone was found. Connect one and try again.");
  // Loads the module again with the configuration's settings, as later tests share this server and
  // need its capture source.
  ASSERT_TRUE(server->pactl({"load-module", "module-remap-source", "master=testsink.monitor", "source_name=mic"}));
  ASSERT_TRUE(server->pactl({"set-default-source", "mic"}));
}

TEST_F(PrivateSoundServer, AudioStartRecordsTheMicrophoneAndWatchesForSilence) {
  auto backend = std::make_unique<shell::fake::FakeBackend>();
  // Taken before the move: the builder takes ownership of the backend, and the test still needs to
  // drive it.
  auto* fake = backend.get();
  shell::AppConfig config;
  config.capabilities["mascot"] = {};
  shell::AppBuilder builder(config, std::move(backend));
  builder.invoke_handler(test::route_speech_command);
  auto state = make_audio_state();
  builder.manage(state);
  auto built = builder.build();
  ASSERT_TRUE(built.ok()) << built.error();
  auto app = std::move(*built);
  ASSERT_TRUE(app->create_window({.label = "mascot"}).ok());
  // With this variable set, audio_start would play a WAV file instead of opening the microphone.
  unsetenv(kAudioFileVariable);

  auto answer = fake->invoke("mascot", "audio_start");
  ASSERT_TRUE(answer.ok) << answer.body;
  auto events_named = [&](const std::string& name) {
    std::vector<Json> out;
    for (const auto& e : fake->window("mascot")->events()) {
      if (e.event == name) out.push_back(e.payload);
    }
    return out;
  };
  // An idle null sink gives exact zeros: the watch warns after 3 s.
  EXPECT_TRUE(fake->pump_until([&] { return !events_named("audio:error").empty(); }, std::chrono::seconds(8)));
  auto errors = events_named("audio:error");
  ASSERT_EQ(errors.size(), 1U);
  EXPECT_EQ(errors[0]["kind"], "probable-permission-denied");
  // Level events show that samples did arrive, so the warning is about silence and not about a
  // dead stream.
  EXPECT_FALSE(events_named("audio:level").empty());
  EXPECT_EQ(fake->invoke("mascot", "audio_stop").body, "null");
  std::lock_guard lock(state->recording->mutex);
  // Three seconds of silence before the warning are 3 × 16000 = 48000 samples, and all of them are
  // kept in the recording.
  EXPECT_GE(state->recording->samples.size(), 48000U);

  auto devices = Json::parse(fake->invoke("mascot", "audio_list_devices").body);
  ASSERT_EQ(devices.size(), 1U);
  EXPECT_EQ(devices[0]["is_default"], true);
}

}  // namespace
}  // namespace tuvo::audio

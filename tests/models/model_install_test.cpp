/*
 * Installs small archives from a local HTTP server and checks what ends up on disk, which requests
 * were made and which progress events were sent. An install takes a slot in the shared download
 * state, fetches the archive into the downloads folder, unpacks it through a staging folder and
 * leaves a marked model folder. One fixture serves a valid archive and the other serves random
 * bytes with a matching checksum, so that unpacking is what fails. The throttle is also tested
 * alone, with a clock set by hand.
 */
#include "models/model_install.h"

#include <archive.h>
#include <archive_entry.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "models/install.h"
#include "support/sha256_text.h"
#include "support/temp_dir.h"

namespace tuvo::models {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A file that cannot be opened gives an empty string, so a missing file shows up as a content
// mismatch rather than an exception.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

using test::sha256_of;

// Incompressible bytes, so the archive is large enough to be cancelled half-way.
std::string random_bytes(size_t size) {
  // The fixed seed gives the same bytes on every run, so the model data does not vary between
  // runs.
  std::mt19937_64 generator(7);
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(generator());
  return bytes;
}

// A .tar.bz2 holding model.onnx and tokens.txt.
std::string make_model_archive(const fs::path& work) {
  fs::path archive_path = work / "model.tar.bz2";
  std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(), archive_write_free);
  // Filter and format have to be set before the file is opened. The chain stops at the first
  // failure, so the error string belongs to that step.
  if (archive_write_add_filter_bzip2(writer.get()) != ARCHIVE_OK ||
      archive_write_set_format_pax_restricted(writer.get()) != ARCHIVE_OK ||
      archive_write_open_filename(writer.get(), archive_path.c_str()) != ARCHIVE_OK) {
    throw std::runtime_error(archive_error_string(writer.get()));
  }
  const std::vector<std::pair<std::string, std::string>> files = {{"model.onnx", random_bytes(size_t{1536} * 1024)},
                                                                  {"tokens.txt", "a 1\nb 2\n"}};
  for (const auto& [name, bytes] : files) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname(entry.get(), name.c_str());
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), 0644);
    // The size goes into the header, so it has to be set before the header is written.
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(bytes.size()));
    if (archive_write_header(writer.get(), entry.get()) != ARCHIVE_OK ||
        archive_write_data(writer.get(), bytes.data(), bytes.size()) != static_cast<la_ssize_t>(bytes.size())) {
      throw std::runtime_error(archive_error_string(writer.get()));
    }
  }
  // Closing writes out the compressed tail and the end of the archive. Without it the file read on
  // the next line could be cut short, because the deleter runs only after read_file.
  if (archive_write_close(writer.get()) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(writer.get()));
  return read_file(archive_path);
}

// Serves one file on 127.0.0.1 with Range support, in chunks, optionally slowly.
class ArchiveServer {
 public:
  // Registers the handler, binds to a free port and only then starts the thread. The constructor
  // returns once the server is running, so the first request cannot arrive too early and the
  // destructor has a running server to stop.
  explicit ArchiveServer(std::string body) : body_(std::move(body)) {
    server_.Get("/model.tar.bz2", [this](const httplib::Request& request, httplib::Response& response) {
      {
        std::lock_guard lock(mutex_);
        // An empty string records a request for the whole file; otherwise the Range value shows
        // where a resumed transfer began.
        requests_.push_back(request.has_header("Range") ? request.get_header_value("Range") : "");
      }
      // The provider is called again with a new offset until the response is complete. At 32 KiB a
      // call, an archive of a little over 1.5 MiB takes about 48 calls, so a delay of 20 ms
      // stretches the transfer to roughly one second.
      response.set_content_provider(body_.size(), "application/octet-stream",
                                    [this](size_t offset, size_t length, httplib::DataSink& sink) {
                                      auto delay = std::chrono::milliseconds(chunk_delay_ms.load());
                                      if (delay.count() > 0) std::this_thread::sleep_for(delay);
                                      size_t chunk = std::min<size_t>(length, size_t{32} * 1024);
                                      return sink.write(body_.data() + offset, chunk);
                                    });
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ArchiveServer(const ArchiveServer&) = delete;
  ArchiveServer& operator=(const ArchiveServer&) = delete;
  // Stopping the server makes listen_after_bind return, which lets the join finish. The thread has
  // to end before the members it uses are destroyed.
  ~ArchiveServer() {
    server_.stop();
    thread_.join();
  }

  // The last part of the path becomes the file name in the downloads folder, which archive_path()
  // relies on.
  [[nodiscard]] std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/model.tar.bz2"; }
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  std::atomic<int> chunk_delay_ms{0};

 private:
  std::string body_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
};

struct RecordedEvent {
  Json payload;
  Clock::time_point at;
};

class EventLog {
 public:
  ProgressSink sink() {
    return [this](const Json& payload) {
      std::lock_guard lock(mutex_);
      events_.push_back({payload, Clock::now()});
    };
  }
  std::vector<RecordedEvent> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }
  // True once some bytes were reported. The opening report of a fresh download and the unpacking
  // event both carry zero, so neither counts.
  bool any_received() {
    std::lock_guard lock(mutex_);
    for (const auto& event : events_) {
      if (event.payload.value("received", 0ULL) > 0) return true;
    }
    return false;
  }

 private:
  std::mutex mutex_;
  std::vector<RecordedEvent> events_;
};

// Empties the retry delays so that a failing transfer does not hold up the test. A null client is
// handed on unchanged.
InstallOptions quick_client() {
  InstallOptions options;
  options.make_client = [] {
    auto client = download::create_download_client();
    if (client) client->retry_delays.clear();
    return client;
  };
  return options;
}

class ModelInstall : public ::testing::Test {
 protected:
  ModelInstall() : archive_(make_model_archive(work_.path())), server_(archive_) {}

  InstallRequest request() const { return {models_dir(), "stt-test", server_.url(), sha256_of(archive_)}; }
  [[nodiscard]] fs::path models_dir() const { return work_.path() / "data" / "models"; }
  [[nodiscard]] fs::path model_dir() const { return models_dir() / "stt-test"; }
  [[nodiscard]] fs::path archive_path() const { return models_dir() / "downloads" / "model.tar.bz2"; }
  [[nodiscard]] fs::path staging() const { return models_dir() / "stt-test.extracting"; }

  Status install(bool force = false) {
    return install_model(*state_, request(), force, events_.sink(), quick_client());
  }

  // Members are built in this order and the constructor depends on it: the archive is written into
  // work_, and the server takes its body from archive_. They are destroyed in reverse, so the
  // server stops before the folder goes.
  test::TempDir work_;
  std::string archive_;
  ArchiveServer server_;
  std::shared_ptr<DownloadState> state_ = make_download_state();
  EventLog events_;
};

TEST_F(ModelInstall, FullInstallUnpacksMarksAndDeletesTheArchive) {
  auto installed = install();
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_TRUE(is_model_installed(models_dir(), "stt-test"));
  EXPECT_EQ(installed_model_dir(models_dir(), "stt-test"), model_dir());
  EXPECT_EQ(read_file(model_dir() / "tokens.txt"), "a 1\nb 2\n");
  EXPECT_EQ(fs::file_size(model_dir() / "model.onnx"), 1536U * 1024);
  EXPECT_FALSE(fs::exists(archive_path()));
  EXPECT_FALSE(fs::exists(staging()));
  EXPECT_TRUE(state_->downloads.empty());
  // All three folders have to be open to their owner only; the mask below drops the file type bits
  // from st_mode.
  for (const auto& folder : {models_dir(), models_dir() / "downloads", model_dir()}) {
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700) << folder;
  }

  auto events = events_.events();
  ASSERT_GE(events.size(), 3U);
  EXPECT_EQ(events.front().payload,
            Json::parse(R"({"id":"stt-test","received":0,"total":)" + std::to_string(archive_.size()) + "}"));
  const Json& last_bytes = events[events.size() - 2].payload;
  EXPECT_EQ(last_bytes["received"], archive_.size());
  EXPECT_EQ(last_bytes["total"], archive_.size());
  EXPECT_EQ(events.back().payload, Json::parse(R"({"id":"stt-test","received":0,"total":null,"phase":"unpacking"})"));
  // Byte reports are at least 100 ms apart, except the closing ones (received == total).
  for (size_t i = 1; i + 1 < events.size(); ++i) {
    if (events[i].payload["received"] == events[i].payload["total"]) continue;
    EXPECT_GE(events[i].at - events[i - 1].at, ProgressThrottle::kInterval) << i;
  }
}

TEST_F(ModelInstall, InstalledModelIsNotFetchedAgain) {
  ASSERT_TRUE(install());
  auto requests = server_.requests().size();
  events_.clear();
  ASSERT_TRUE(install());
  EXPECT_EQ(server_.requests().size(), requests);
  EXPECT_TRUE(events_.events().empty());
}

TEST_F(ModelInstall, ForcedReinstallRemovesAndFetchesAgain) {
  ASSERT_TRUE(install());
  // A leftover file tells a removed folder from one that was merely unpacked over.
  std::ofstream(model_dir() / "extra") << "left by the old install";
  auto requests = server_.requests().size();
  ASSERT_TRUE(install(/*force=*/true));
  EXPECT_GT(server_.requests().size(), requests);
  EXPECT_FALSE(fs::exists(model_dir() / "extra"));
  EXPECT_TRUE(is_model_installed(models_dir(), "stt-test"));
}

TEST_F(ModelInstall, SecondInstallOfTheSameModelIsRefusedEvenWithForce) {
  ASSERT_TRUE(install());
  auto running = DownloadSlot::take(*state_, "stt-test");
  ASSERT_TRUE(running);
  // A forced install must be refused before it removes anything; otherwise the installed check
  // below would fail.
  for (bool force : {false, true}) {
    auto refused = install(force);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "'stt-test' is already downloading");
  }
  // The running install's model was left alone.
  EXPECT_TRUE(is_model_installed(models_dir(), "stt-test"));
  // The refused calls must not release the slot held by the running one.
  EXPECT_EQ(state_->downloads.size(), 1U);
}

TEST_F(ModelInstall, CancelKeepsThePartialFileAndTheNextInstallResumes) {
  server_.chunk_delay_ms = 20;
  Status outcome;
  std::thread worker([&] { outcome = install(); });
  // The limit keeps the test from waiting forever if no bytes are ever reported.
  auto deadline = Clock::now() + std::chrono::seconds(20);
  while (!events_.any_received() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  request_cancel(*state_, "stt-test");
  worker.join();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "The download was cancelled.");
  EXPECT_TRUE(state_->downloads.empty());
  fs::path partial = fs::path(archive_path()).concat(".part");
  ASSERT_TRUE(fs::exists(partial));
  auto kept = fs::file_size(partial);
  EXPECT_GT(kept, 0U);
  EXPECT_LT(kept, archive_.size());

  // Throttled progress: reports at least 100 ms apart, except the last of the transfer.
  auto events = events_.events();
  for (size_t i = 1; i < events.size(); ++i) {
    EXPECT_GE(events[i].at - events[i - 1].at, ProgressThrottle::kInterval) << i;
  }

  server_.chunk_delay_ms = 0;
  events_.clear();
  auto resumed = install();
  ASSERT_TRUE(resumed) << resumed.error();
  // With 65,536 bytes kept, for example, the request would be bytes=65536-, which starts at the
  // first missing byte.
  EXPECT_EQ(server_.requests().back(), "bytes=" + std::to_string(kept) + "-");
  EXPECT_EQ(events_.events().front().payload["received"], kept);
  EXPECT_TRUE(is_model_installed(models_dir(), "stt-test"));
}

TEST_F(ModelInstall, CancelBeforeTheTransferStillCancels) {
  auto slot = DownloadSlot::take(*state_, "stt-test");
  ASSERT_TRUE(slot);
  request_cancel(*state_, "stt-test");
  // The task is called directly because install_model would be refused while the slot is held. The
  // flag is set before the task starts, so the task must not clear it.
  auto outcome = download_model_task(request(), slot->cancel_flag(), events_.sink(), quick_client());
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "The download was cancelled.");
}

TEST_F(ModelInstall, StaleStagingAndUnmarkedModelFoldersAreReplaced) {
  // Leaves behind an unfinished unpacking and a model folder without a marker. Such a folder does
  // not count as installed, so the install goes ahead without force.
  fs::create_directories(staging() / "old");
  std::ofstream(staging() / "old" / "junk") << "x";
  fs::create_directories(model_dir());
  std::ofstream(model_dir() / "half-written") << "x";
  ASSERT_TRUE(install());
  EXPECT_FALSE(fs::exists(staging()));
  EXPECT_FALSE(fs::exists(model_dir() / "half-written"));
  EXPECT_TRUE(fs::exists(model_dir() / "tokens.txt"));
}

TEST_F(ModelInstall, RemovalThatFailsFailsTheForcedInstall) {
  // A marker that is a non-empty folder counts as installed and cannot be removed as a file.
  fs::create_directories(model_dir() / ".complete" / "inside");
  ASSERT_TRUE(is_model_installed(models_dir(), "stt-test"));
  // The error names the model folder followed by the reason. The failure has to come before any
  // request, and the slot must be released.
  auto refused = install(/*force=*/true);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("cannot remove " + model_dir().string() + ": ")) << refused.error();
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_TRUE(state_->downloads.empty());
}

TEST(RemoveModelDir, MarkerGoesFirstAndAbsenceIsFine) {
  test::TempDir dir;
  EXPECT_TRUE(remove_model_dir(dir.path(), "absent"));
  fs::create_directories(dir.path() / "m" / "sub");
  std::ofstream marker(dir.path() / "m" / ".complete");
  marker.close();
  EXPECT_TRUE(remove_model_dir(dir.path(), "m"));
  EXPECT_FALSE(fs::exists(dir.path() / "m"));
}

class BrokenArchive : public ::testing::Test {
 protected:
  BrokenArchive() : body_(random_bytes(size_t{64} * 1024)), server_(body_) {}
  test::TempDir work_;
  std::string body_;
  ArchiveServer server_;
  std::shared_ptr<DownloadState> state_ = make_download_state();
  EventLog events_;
};

TEST_F(BrokenArchive, UnpackFailureKeepsTheArchiveAndTheNextTryUnpacksWithoutFetching) {
  fs::path models = work_.path() / "models";
  // The checksum matches the random bytes, so the download is accepted and the failure comes from
  // unpacking.
  InstallRequest request{models, "broken", server_.url(), sha256_of(body_)};
  auto failed = install_model(*state_, request, false, events_.sink(), quick_client());
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Could not extract the archive: ")) << failed.error();
  EXPECT_TRUE(fs::exists(models / "downloads" / "model.tar.bz2"));
  EXPECT_FALSE(fs::exists(models / "broken.extracting"));
  EXPECT_FALSE(fs::exists(models / "broken"));

  auto requests = server_.requests().size();
  events_.clear();
  ASSERT_FALSE(install_model(*state_, request, false, events_.sink(), quick_client()));
  // The kept archive is used again: there is no new request, and the two events are a closing
  // report with received equal to total and the unpacking event.
  EXPECT_EQ(server_.requests().size(), requests);
  auto events = events_.events();
  ASSERT_EQ(events.size(), 2U);
  EXPECT_EQ(events[0].payload["received"], body_.size());
  EXPECT_EQ(events[0].payload["total"], body_.size());
  EXPECT_EQ(events[1].payload["phase"], "unpacking");
}

TEST_F(BrokenArchive, UnknownArchiveTypeIsRefusedBeforeAnyRequest) {
  // The ending of the URL decides: .tbz2 is refused although .tar.bz2 is accepted. The .invalid
  // domain never resolves, so a connection attempt would give a different error.
  InstallRequest request{work_.path(), "m", "https://example.invalid/model.tbz2", sha256_of(body_)};
  auto refused = install_model(*state_, request, false, events_.sink(), quick_client());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "unsupported archive type");
  EXPECT_TRUE(server_.requests().empty());
}

TEST(ProgressThrottle, ForwardsFirstLastAndOnePer100Ms) {
  Clock::time_point now{std::chrono::seconds(100)};
  std::vector<Json> sent;
  ProgressThrottle throttle(
      "m", [&](const Json& payload) { sent.push_back(payload); }, [&] { return now; });
  auto at = [&](int ms, uint64_t received, std::optional<uint64_t> total) {
    now = Clock::time_point{std::chrono::seconds(100) + std::chrono::milliseconds(ms)};
    throttle(received, total);
  };
  at(0, 10, 1000);            // first: forwarded
  at(50, 20, 1000);           // dropped
  at(99, 30, 1000);           // dropped
  at(100, 40, 1000);          // forwarded
  at(40, 50, 1000);           // clock went back: dropped
  at(150, 60, std::nullopt);  // dropped
  at(160, 1000, 1000);        // last: forwarded
  at(170, 1000, 1000);        // the closing report again: forwarded
  std::vector<uint64_t> received;
  received.reserve(sent.size());
  for (const auto& payload : sent) received.push_back(payload["received"].get<uint64_t>());
  // Time is counted from the last forwarded report. 40 goes out at exactly 100 ms; 60 at 150 ms is
  // only 50 ms later and is dropped, which also shows that the dropped report at 40 ms did not
  // move the starting point. 1000 goes out at 160 ms because it equals the total.
  EXPECT_EQ(received, (std::vector<uint64_t>{10, 40, 1000, 1000}));
  EXPECT_EQ(sent[0], Json::parse(R"({"id":"m","received":10,"total":1000})"));
}

}  // namespace
}  // namespace tuvo::models

/*
 * Runs the JSON store plugin against real files in scratch folders and checks what reaches the
 * disk, when, and with which permissions. A test opens a StorePlugin on a folder, gets a shared
 * Store by file name, changes it in memory, and then lets the delay, an explicit save, the
 * plugin's end or the app's exit write it out. A delay of 1h rules out the timed save, so a write
 * seen there has another cause. Failures are provoked with malformed files, a FIFO, a symlink, a
 * file size limit and a read-only folder; memory and disk are compared afterwards.
 */
#include "shell/plugins/store.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <optional>
#include <thread>

#include "base/format.h"
#include "platform/scratch_dir.h"
#include "shell/app.h"
#include "shell/fake/fake_backend.h"
#include "support/eventually.h"
#include "support/fifo.h"
#include "support/files.h"

namespace tuvo::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tuvo::testing::ScratchDir;

using test::read_text;

// Replaces whatever the file held. The temporary stream closes at the end of the statement, so the
// bytes are there for the code under test once this returns.
void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path) << text;
}

Json read_json(const fs::path& path) {
  return Json::parse(read_text(path));
}

// Counts files renamed into a folder: each save is one rename.
class RenameCounter {
 public:
  // Non-blocking, so that count() can drain the queue and stop when it is empty instead of waiting
  // for the next rename.
  explicit RenameCounter(const fs::path& dir) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    // Only renames that happen after this call are seen, so the counter must exist before the
    // first save.
    inotify_add_watch(fd_, dir.c_str(), IN_MOVED_TO);
  }
  ~RenameCounter() { ::close(fd_); }
  RenameCounter(const RenameCounter&) = delete;
  RenameCounter& operator=(const RenameCounter&) = delete;
  // The total since construction: count_ carries over between calls, while the events themselves
  // are consumed.
  int count() {
    alignas(inotify_event) char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd_, buffer, sizeof buffer)) > 0) {
      // One read can return several events of different lengths. For "settings.json" the name and
      // its padding take 16 bytes after the 16-byte header, so the next event starts 32 bytes on.
      for (ssize_t at = 0; at < n;) {
        auto* event = reinterpret_cast<inotify_event*>(buffer + at);
        ++count_;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return count_;
  }

 private:
  int fd_;
  int count_ = 0;
};

TEST(Store, MissingFileOpensEmptyAndSameNameGivesSameStore) {
  ScratchDir dir;
  StorePlugin plugin(dir.path());
  auto first = plugin.open("settings.json");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ((*first)->snapshot(), Json::object());
  EXPECT_FALSE((*first)->has("settings"));
  auto second = plugin.open("settings.json");
  ASSERT_TRUE(second);
  // The same object, not an equal one: two users of a name see each other's unsaved changes.
  EXPECT_EQ(first->get(), second->get());
  EXPECT_EQ((*first)->path(), dir / "settings.json");
  // Opening alone writes nothing.
  EXPECT_FALSE(fs::exists(dir / "settings.json"));
}

TEST(Store, RefusesNamesThatLeaveTheFolder) {
  ScratchDir dir;
  StorePlugin plugin(dir.path());
  // The absolute name matters because joining a folder with an absolute path drops the folder and
  // leaves just "/etc/passwd".
  for (const char* name : {"", ".", "..", "../x.json", "a/b.json", "/etc/passwd"}) {
    EXPECT_FALSE(plugin.open(name)) << name;
  }
}

TEST(Store, ManyQuickChangesAreSavedOnceAfterTheDelay) {
  ScratchDir dir;
  RenameCounter renames(dir.path());
  StorePlugin plugin(dir.path(), 100ms);
  auto store = *plugin.open("settings.json");
  // Together with the set and remove below, 102 changes fall within one 100 ms delay.
  for (int i = 0; i < 100; ++i) store->set("count", i);
  store->set("name", "tuvo");
  store->remove("name");
  // Reads come from memory, before anything has been saved.
  EXPECT_EQ(store->get("count"), Json(99));
  ASSERT_TRUE(test::eventually([&] { return fs::exists(dir / "settings.json"); }));
  // Three more delays go by, so a second save would have shown up in the count.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(renames.count(), 1);
  EXPECT_EQ(read_json(dir / "settings.json"), Json({{"count", 99}}));
  struct stat st {};
  ASSERT_EQ(::stat((dir / "settings.json").c_str(), &st), 0);
  // The mask strips the file type bits; what is left must be read and write for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Store, ReopensWhatWasSavedInOrder) {
  ScratchDir dir;
  {
    StorePlugin plugin(dir.path(), 1h);
    auto store = *plugin.open("window-state.json");
    store->set("zeta", 1);
    store->set("alpha", Json::array({1, 2}));
    ASSERT_TRUE(store->save());
  }
  StorePlugin again(dir.path());
  auto store = again.open("window-state.json");
  ASSERT_TRUE(store);
  // Compares text because the order of keys is the point: sorted keys would put "alpha" before
  // "zeta".
  EXPECT_EQ((*store)->snapshot().dump(), R"({"zeta":1,"alpha":[1,2]})");
}

TEST(Store, FileThatIsNotAnObjectIsKeptAsideAndTheStoreStartsEmpty) {
  // An object nested past the reader's depth limit would crash the first copy of the document.
  const std::string too_deep = R"({"settings":{},"x":)" + std::string(300, '[') + std::string(300, ']') + "}";
  for (const std::string& text :
       {std::string("{not json"), std::string("[1, 2]"), std::string(), std::string("\"text\""), too_deep}) {
    // A fresh folder for each text, so that exactly one copy can be expected below.
    ScratchDir dir;
    write_text(dir / "settings.json", text);
    StorePlugin plugin(dir.path());
    auto store = plugin.open("settings.json");
    ASSERT_TRUE(store) << text;
    EXPECT_EQ((*store)->snapshot(), Json::object());
    std::vector<fs::path> copies;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      if (entry.path().filename().string().rfind("settings.json.corrupt-", 0) == 0) copies.push_back(entry.path());
    }
    ASSERT_EQ(copies.size(), 1U) << text;
    EXPECT_EQ(read_text(copies[0]), text);
    // Nothing replaced the original yet; the next save does, with the copy kept.
    EXPECT_EQ(read_text(dir / "settings.json"), text);
    // This save overwrites the unreadable original, which leaves the copy as the sole place with
    // the old bytes.
    ASSERT_TRUE((*store)->set_and_save("settings", Json::object()));
    EXPECT_EQ(read_text(copies[0]), text);
  }
}

// The order of the result is whatever the folder iteration gives, so callers rely on its size
// alone.
std::vector<fs::path> corrupt_copies(const fs::path& dir) {
  std::vector<fs::path> copies;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().starts_with("settings.json.corrupt-")) copies.push_back(entry.path());
  }
  return copies;
}

TEST(Store, AnUnreadableFileIsKeptAsideOnceHoweverOftenTheAppStarts) {
  ScratchDir dir;
  write_text(dir / "settings.json", "{not json");
  // Opening leaves the bad file in place, so all three starts meet the same bytes again; they must
  // recognise the copy already made.
  for (int start = 0; start < 3; ++start) {
    StorePlugin plugin(dir.path());
    ASSERT_TRUE(plugin.open("settings.json"));
  }
  ASSERT_EQ(corrupt_copies(dir.path()).size(), 1U);
  // Other unreadable bytes are a new copy.
  write_text(dir / "settings.json", "{still not json");
  StorePlugin plugin(dir.path());
  ASSERT_TRUE(plugin.open("settings.json"));
  EXPECT_EQ(corrupt_copies(dir.path()).size(), 2U);
}

TEST(Store, AFifoOrALinkInPlaceOfTheFileIsNotReadAndTheNextSaveReplacesIt) {
  ScratchDir dir;
  test::Fifo fifo(dir / "settings.json");
  write_text(dir / "elsewhere.json", R"({"a": 1})");
  fs::create_symlink(dir / "elsewhere.json", dir / "window-state.json");
  for (const char* name : {"settings.json", "window-state.json"}) {
    SCOPED_TRACE(name);
    StorePlugin plugin(dir.path());
    // Filled in on the thread that returns_within starts. That thread is joined before the call
    // returns, so reading it afterwards does not race.
    std::optional<Result<std::shared_ptr<Store>>> store;
    // A plain open of a FIFO for reading waits for a writer. The time limit turns such a wait into
    // a failed assertion.
    ASSERT_TRUE(fifo.returns_within([&] { store = plugin.open(name); }));
    ASSERT_TRUE(*store) << store->error();
    EXPECT_EQ((**store)->snapshot(), Json::object());
    ASSERT_TRUE((**store)->set_and_save("b", 2));
    // symlink_status looks at the entry itself; following the link would report a regular file
    // even if the link were still there.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / name)));
    EXPECT_EQ(read_json(dir / name), Json({{"b", 2}}));
  }
  // The save replaced the link and did not write through it to its target.
  EXPECT_EQ(read_json(dir / "elsewhere.json"), Json({{"a", 1}}));
}

// Writing past RLIMIT_FSIZE fails even for root, unlike a read-only folder.
class FileSizeLimit {
 public:
  // The limit holds for the whole process, so it belongs in a scope that covers just the save
  // meant to fail.
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    // Going past the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets the
    // write fail with an error, so this comes before the limit is lowered.
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    // Only the soft limit goes down; the hard limit stays, so the destructor can raise it again
    // without privileges.
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  // The limit is lifted before the handler returns, so no write can meet the low limit with the
  // default action in place.
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*old_handler_)(int) = nullptr;
};

TEST(Store, FailedSetAndSaveKeepsThePreviousValueInMemoryAndOnDisk) {
  ScratchDir dir;
  StorePlugin plugin(dir.path(), 1h);
  auto store = *plugin.open("settings.json");
  ASSERT_TRUE(store->set_and_save("settings", "small"));
  const std::string before = read_text(dir / "settings.json");
  {
    // "small" fits in 256 bytes and the new value of 4096 characters cannot, so the write breaks
    // off partway.
    FileSizeLimit limit(256);
    auto saved = store->set_and_save("settings", std::string(4096, 'x'));
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().find("settings.json"), std::string::npos) << saved.error();
  }
  EXPECT_EQ(store->get("settings"), Json("small"));
  EXPECT_EQ(read_text(dir / "settings.json"), before);
  // No temporary file is left behind.
  int files = 0;
  // A leftover temporary file would make this 2.
  for (const auto& entry : fs::directory_iterator(dir.path())) files += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1);
}

TEST(Store, FailedSaveKeepsChangesPendingForTheNextSave) {
  ScratchDir dir;
  StorePlugin plugin(dir.path(), 1h);
  auto store = *plugin.open("settings.json");
  ASSERT_TRUE(store->set_and_save("a", 1));
  // Changes memory only; with the 1h delay the save below is the first to try writing it.
  store->set("b", std::string(4096, 'y'));
  {
    FileSizeLimit limit(256);
    EXPECT_FALSE(store->save());
  }
  EXPECT_EQ(read_json(dir / "settings.json"), Json({{"a", 1}}));
  // Nothing was set since the failure, so "b" reaches the disk only if the failed save left it
  // marked as unsaved.
  ASSERT_TRUE(store->save());
  EXPECT_EQ(read_json(dir / "settings.json")["b"].get<std::string>().size(), 4096u);
}

TEST(Store, ReadOnlyFolderFailsTheSave) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
  ScratchDir dir;
  StorePlugin plugin(dir.path(), 1h);
  auto store = *plugin.open("settings.json");
  ASSERT_TRUE(store->set_and_save("k", 1));
  // Without write permission no file can be created or renamed in the folder, yet the existing one
  // can still be read for the last check.
  fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_FALSE(store->set_and_save("k", 2));
  EXPECT_EQ(store->get("k"), Json(1));
  EXPECT_EQ(read_json(dir / "settings.json"), Json({{"k", 1}}));
}

TEST(Store, ConcurrentWritersAndSavesLoseNothing) {
  ScratchDir dir;
  {
    StorePlugin plugin(dir.path(), 1ms);
    auto store = *plugin.open("vocabulary.json");
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < 100; ++i) {
          store->set(tuvo::format("t{}-{}", t, i), i);
          // Saves at 0, 25, 50 and 75, while the other threads keep changing the store.
          if (i % 25 == 0) {
            EXPECT_TRUE(store->save());
          }
          if (i % 40 == 0) {
            EXPECT_TRUE(store->set_and_save(tuvo::format("saved{}", t), i));
          }
          (void)store->snapshot();
        }
      });
    }
    // The threads use the store and plugin by reference, so they must end before this scope does.
    for (auto& thread : threads) thread.join();
  }
  // The plugin flushed when it went away.
  auto saved = read_json(dir / "vocabulary.json");
  // Six threads with 100 keys of their own, plus one "saved" key per thread: 606.
  EXPECT_EQ(saved.size(), 6u * 100u + 6u);
  EXPECT_EQ(saved["t5-99"], 99);
  // The last multiple of 40 below 100.
  EXPECT_EQ(saved["saved3"], 80);
}

TEST(Store, PendingChangesAreFlushedWhenTheAppExits) {
  ScratchDir dir;
  auto backend = std::make_unique<fake::FakeBackend>();
  AppBuilder builder(AppConfig{}, std::move(backend));
  builder.plugin(std::make_unique<StorePlugin>(dir.path(), 1h));
  auto app = builder.build();
  ASSERT_TRUE(app) << app.error();
  auto* plugin = (*app)->plugin<StorePlugin>();
  ASSERT_NE(plugin, nullptr);
  auto store = *plugin->open("setup.json");
  store->set("done", true);
  (*app)->exit(0);
  // The exit's own steps may take longer than a session end waits before its SIGKILL: the change
  // is on disk before they begin.
  std::optional<Json> when_the_exit_began;
  EXPECT_EQ(run(**app,
                [&](App&, RunEvent& event) {
                  // If the file is missing the optional stays empty, and the comparison after the
                  // run fails instead of the read.
                  if (event.type == RunEvent::Type::Exit && fs::exists(dir / "setup.json")) {
                    when_the_exit_began = read_json(dir / "setup.json");
                  }
                }),
            0);
  EXPECT_EQ(when_the_exit_began, Json({{"done", true}}));
  EXPECT_EQ(read_json(dir / "setup.json"), Json({{"done", true}}));
  // After the exit a change is saved at once: nothing would save it later.
  store->set("after", 1);
  // Read without waiting: the set itself must have written the file, despite the 1h delay.
  EXPECT_EQ(read_json(dir / "setup.json")["after"], 1);
}

}  // namespace
}  // namespace tuvo::shell

namespace tuvo::shell {
namespace {

// Points the data folder at a scratch folder for one test.
class DataHomeOverride {
 public:
  explicit DataHomeOverride(const std::filesystem::path& dir) {
    // Copied into a string, since setenv may invalidate the pointer getenv gave.
    if (const char* old = std::getenv("XDG_DATA_HOME")) saved_ = old;
    ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
  }
  ~DataHomeOverride() {
    // A variable that was unset is removed again, not left behind as an empty one.
    if (saved_) {
      ::setenv("XDG_DATA_HOME", saved_->c_str(), 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
  }
  DataHomeOverride(const DataHomeOverride&) = delete;
  DataHomeOverride& operator=(const DataHomeOverride&) = delete;

 private:
  std::optional<std::string> saved_;
};

TEST(Store, DefaultFolderIsThePrivateAppDataFolder) {
  tuvo::testing::ScratchDir home;
  DataHomeOverride data_home(home.path());
  // Built after the override, so that the default folder resolves inside the scratch folder.
  StorePlugin plugin;
  auto store = plugin.open("settings.json");
  ASSERT_TRUE(store) << store.error();
  const auto dir = home / "com.quessasoftware.tuvo";
  EXPECT_EQ((*store)->path(), dir / "settings.json");
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_TRUE((*store)->set_and_save("settings", Json::object()));
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "settings.json"));
}

}  // namespace
}  // namespace tuvo::shell

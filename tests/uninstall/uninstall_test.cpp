/*
 * Tests which folders an uninstall may delete, and then whole uninstall runs on a scratch home.
 * The fixture plants files of the app beside lookalikes, starts a real child process as the
 * listener and builds an app on a fake backend. Each run calls uninstall_app, pumps the backend
 * until a quit code appears, and then compares the folder tree and the log with what is expected.
 * The trees are compared whole, so a leftover shows up as clearly as a file deleted by mistake.
 */
#include "uninstall/uninstall.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "listener/agent.h"
#include "platform/file_lock.h"
#include "platform/launch_agent.h"
#include "platform/lock_owner.h"
#include "settings/support/log_capture.h"
#include "shell/plugins/autostart.h"
#include "support/fake_app.h"
#include "support/recording_launch_agent.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace tuvo::uninstall {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kId = "com.quessasoftware.tuvo";

// Of the 13 paths three survive: absolute ones whose last part equals the identifier exactly, with
// the duplicate dropped. A longer or shorter name, other letter case, a parent and a folder inside
// ours are all refused.
TEST(FoldersToDelete, SortedOnceAndOnlyTheBundleIdentifiersOwn) {
  const auto folders = folders_to_delete(
      {
          "/home/u/.local/share/com.quessasoftware.tuvo",
          "/home/u/.config/com.quessasoftware.tuvo",
          "/home/u/.local/share/com.quessasoftware.tuvo",
          "/home/u/.local/share/com.quessasoftware.tuvo/logs",
          "/home/u/.cache/com.quessasoftware.tuvo",
          "/home/u/.cache/com.quessasoftware.tuvo-old",
          "/home/u/.cache/com.quessasoftware",
          "/home/u/.cache/COM.QUESSASOFTWARE.TUVO",
          "/home/u/.cache",
          "/home/u",
          "relative/com.quessasoftware.tuvo",
          "/",
          "",
      },
      kId);
  EXPECT_EQ(folders,
            (std::vector<fs::path>{"/home/u/.cache/com.quessasoftware.tuvo", "/home/u/.config/com.quessasoftware.tuvo",
                                   "/home/u/.local/share/com.quessasoftware.tuvo"}));
  EXPECT_TRUE(folders_to_delete({"/home/u"}, "").empty()) << "no identifier, nothing";
}

TEST(FoldersToDelete, ThisSystemsFoldersAreAllNamed) {
  test::TempDir dir;
  test::ScopedHome home(dir.path().string());
  // With the XDG variables unset, the three folders come from their defaults below HOME.
  EXPECT_EQ(folders_to_delete(data_folder_candidates(), kId),
            (std::vector<fs::path>{dir.path() / ".cache" / kId, dir.path() / ".config" / kId,
                                   dir.path() / ".local/share" / kId}));

  test::ScopedEnv data("XDG_DATA_HOME", (dir.path() / "xdg-data").c_str());
  // The relative value is ignored, so the expected cache folder is still the default below HOME.
  test::ScopedEnv cache("XDG_CACHE_HOME", "relative-cache");
  EXPECT_EQ(
      folders_to_delete(data_folder_candidates(), kId),
      (std::vector<fs::path>{dir.path() / ".cache" / kId, dir.path() / ".config" / kId, dir.path() / "xdg-data" / kId}))
      << "an absolute XDG value is followed, a relative one never";

  test::ScopedEnv no_home("HOME", "");
  // The absolute value set above has to go too, so that neither HOME nor an XDG variable offers a
  // usable base. The scoped variables are restored in reverse order, which brings back the values
  // from before the test.
  test::ScopedEnv no_data("XDG_DATA_HOME", nullptr);
  EXPECT_TRUE(data_folder_candidates().empty()) << "without a usable HOME nothing is named";
}

// Every file, folder and link under `root`, as relative paths (links not followed).
std::set<std::string> tree(const fs::path& root) {
  std::set<std::string> out;
  // The iterator does not enter linked folders by default, and the suffix keeps a link from
  // passing for a real folder.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    out.insert(fs::relative(it->path(), root).string() + (it->is_symlink() ? " ->" : ""));
  }
  return out;
}

// Creates the missing parent folders as well, so a test need only name the file.
void plant(const fs::path& file, const std::string& bytes = "x") {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

class UninstallApp : public ::testing::Test {
 protected:
  // Runs with HOME already inside the scratch folder, since the members are built first. The files
  // are planted before the listener is registered, so the tests start from a full home with a
  // running listener.
  void SetUp() override {
    // Ours: settings, models, logs, a cache, both autostart entries.
    const fs::path data = home_dir / ".local/share" / kId;
    plant(data / "settings.json", "{}");
    plant(data / "models/tiny/.complete", "");
    plant(data / "logs/summon-listener.log");
    plant(home_dir / ".cache" / kId / "thumbnails/blob");
    plant(home_dir / ".config" / kId / "leftover.conf");
    // The parent exists thanks to the files planted above. The target appears only when
    // precious.txt is planted below; until then the link dangles.
    fs::create_directory_symlink(outside, data / "link-out");
    plant(home_dir / ".config/autostart/com.quessasoftware.tuvo.desktop");
    // Not ours: beside ours with names that only begin like the identifier, another app's
    // autostart entry, what a link inside ours points to.
    plant(home_dir / ".local/share/com.quessasoftware.tuvo-other/keep.txt");
    plant(home_dir / ".config/com.quessasoftware.tuvo.bak/keep.txt");
    plant(home_dir / ".cache/com.quessasoftware/keep.txt");
    plant(home_dir / ".config/autostart/other-app.desktop");
    plant(outside / "precious.txt");

    auto built =
        test::build_fake_app([](shell::AppBuilder& b) { b.plugin(std::make_unique<shell::AutostartPlugin>()); });
    ASSERT_TRUE(built) << built.error();
    fake = built->fake;
    app = std::move(built->app);
    // The app shares the fixture's agent, so a test can ask the same agent afterwards whether the
    // listener still runs.
    app->manage(std::make_shared<listener::LaunchAgent>(listener::LaunchAgent{agent}));
    ASSERT_TRUE(listener::register_launch_agent(*agent)) << "a listener runs, registered";
    ASSERT_TRUE(agent->is_loaded());
  }
  // Ends the child process if a test stopped early. It runs before the members go, while HOME
  // still points at the scratch folder; the result does not matter, as the listener is often gone
  // by then.
  void TearDown() override { (void)agent->unload(); }

  // The complete tree expected after a run that deletes data. tree() lists folders too, so shared
  // parents such as .config/autostart must be named here, and any new lookalike planted in SetUp
  // must be added.
  static std::set<std::string> not_ours() {
    return {".cache",
            ".cache/com.quessasoftware",
            ".cache/com.quessasoftware/keep.txt",
            ".config",
            ".config/autostart",
            ".config/autostart/other-app.desktop",
            ".config/com.quessasoftware.tuvo.bak",
            ".config/com.quessasoftware.tuvo.bak/keep.txt",
            ".local",
            ".local/share",
            ".local/share/com.quessasoftware.tuvo-other",
            ".local/share/com.quessasoftware.tuvo-other/keep.txt"};
  }

  // The declaration order matters: the paths need dir, and HOME must be redirected before the
  // agent and the app are made. Destruction runs backwards, so the variables are restored before
  // the folder is removed.
  test::TempDir dir;
  fs::path home_dir = dir.path() / "home";
  fs::path outside = dir.path() / "elsewhere";
  test::ScopedHome home{home_dir.string()};
  // A real process that takes the lock in the app's data folder, writes its pid and waits for
  // SIGTERM, so stopping it is tested for real.
  std::shared_ptr<platform::LaunchAgentBackend> agent = platform::make_xdg_launch_agent({.program = LOCK_HOLDER_CHILD});
  shell::fake::FakeBackend* fake = nullptr;
  std::unique_ptr<shell::App> app;
  test::LogCapture logs;
};

TEST_F(UninstallApp, DeletingDataLeavesNothingOfOursAndEverythingElse) {
  const auto before = tree(home_dir);
  // Shows that the listener's entry and lock exist beforehand; without this, their absence later
  // would prove nothing.
  EXPECT_TRUE(before.count(".config/autostart/com.quessasoftware.tuvo.summon-listener.desktop"));
  EXPECT_TRUE(before.count(".local/share/com.quessasoftware.tuvo/summon-listener.lock"));

  uninstall_app(*app, true);
  // The quit code marks the end of the run, so the checks below wait for it.
  ASSERT_TRUE(fake->pump_until([&] { return fake->quit_code().has_value(); }));
  EXPECT_EQ(fake->quit_code(), 0);

  EXPECT_EQ(tree(home_dir), not_ours());
  EXPECT_EQ(tree(outside), std::set<std::string>{"precious.txt"}) << "a link inside ours was never followed";
  EXPECT_FALSE(agent->is_loaded()) << "the listener was stopped";
  EXPECT_EQ(logs.count(log::Level::Info, "uninstalling Tuvo (delete data: true)"), 1);
  EXPECT_TRUE(logs.has_target("summon listener stopped and unregistered", "app_lib::listener::agent"));
  for (const auto& folder : {".cache", ".config", ".local/share"}) {
    EXPECT_EQ(logs.count(log::Level::Info, "uninstall: removed " + (home_dir / folder / kId).string()), 1) << folder;
  }
  EXPECT_EQ(logs.count(log::Level::Info, "uninstall: not running from an app bundle; nothing to move to the Trash"), 1);
  // A step that failed but did not stop the run would leave a warning here.
  EXPECT_EQ(logs.warnings(), 0);
}

TEST_F(UninstallApp, KeepingDataTouchesNoFolder) {
  const auto before = tree(home_dir);
  uninstall_app(*app, false);
  ASSERT_TRUE(fake->pump_until([&] { return fake->quit_code().has_value(); }));
  // The expected tree is the earlier one less two autostart entries. The lock file stays in the
  // data folder although its holder has ended.
  auto expected = before;
  expected.erase(".config/autostart/com.quessasoftware.tuvo.summon-listener.desktop");
  expected.erase(".config/autostart/com.quessasoftware.tuvo.desktop");
  EXPECT_EQ(tree(home_dir), expected) << "only the listener's entry and the login item go";
  EXPECT_FALSE(agent->is_loaded());
  EXPECT_EQ(logs.count(log::Level::Info, "uninstalling Tuvo (delete data: false)"), 1);
}

TEST_F(UninstallApp, EveryStepRunsWhenAnEarlierOneFails) {
  (void)agent->unload();
  // Uses the folder of the real entry, so its entry() names the very file that SetUp registered
  // and that must still be there at the end.
  auto failing = std::make_shared<test::RecordingLaunchAgent>(home_dir / ".config/autostart");
  failing->loaded = true;
  // The failure is returned before the loaded flag changes, so this agent goes on reporting a
  // running listener.
  failing->failures["bootout"] = "the summon listener did not stop";
  auto built = test::build_fake_app([](shell::AppBuilder& b) { b.plugin(std::make_unique<shell::AutostartPlugin>()); });
  ASSERT_TRUE(built);
  built->app->manage(std::make_shared<listener::LaunchAgent>(listener::LaunchAgent{failing}));
  // A folder of ours too deep to remove whole.
  fs::path deep = home_dir / ".cache" / kId;
  // 140 levels go past the depth at which removal gives up; the warning expected below names the
  // folder 128 levels down. If that limit changes, both numbers need a look.
  for (int i = 0; i < 140; ++i) deep /= "d";
  fs::create_directories(deep);

  uninstall_app(*built->app, true);
  ASSERT_TRUE(built->fake->pump_until([&] { return built->fake->quit_code().has_value(); }));
  EXPECT_EQ(built->fake->quit_code(), 0) << "the app ends in every case";
  EXPECT_EQ(logs.count(log::Level::Warn, "uninstall: the summon listener did not stop"), 1);
  EXPECT_TRUE(fs::exists(home_dir / ".config/autostart/com.quessasoftware.tuvo.summon-listener.desktop"))
      << "a listener that did not stop keeps its entry";
  EXPECT_FALSE(fs::exists(home_dir / ".config/autostart/com.quessasoftware.tuvo.desktop")) << "the login item went";
  // In sorted order .cache comes before .local/share, so this also shows that one failed folder
  // does not keep the next from being removed.
  EXPECT_FALSE(fs::exists(home_dir / ".local/share" / kId)) << "the data went";
  fs::path too_deep = home_dir / ".cache" / kId;
  for (int i = 0; i < 128; ++i) too_deep /= "d";
  EXPECT_EQ(logs.count(log::Level::Warn, "uninstall: cannot remove " + (home_dir / ".cache" / kId).string() + ": " +
                                             too_deep.string() + ": folders nested too deeply"),
            1);
  EXPECT_TRUE(fs::exists(home_dir / ".cache" / kId)) << "what could not be removed stays";
  // The last step is still reached after two failures.
  EXPECT_EQ(logs.count(log::Level::Info, "uninstall: not running from an app bundle; nothing to move to the Trash"), 1);
}

}  // namespace
}  // namespace tuvo::uninstall

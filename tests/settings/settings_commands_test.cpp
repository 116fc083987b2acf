/*
 * Drives the settings commands through a complete test app on a temporary folder and compares what
 * a call leaves behind: the answer, the stored file, the change events and the grabbed shortcuts.
 * A successful change has to show up in these places together, and a refused one has to leave them
 * as they were. The fixture builds a fresh app per test, and its helpers read the results back
 * through the file, the windows and the commands themselves.
 */
#include <gtest/gtest.h>

#include "hotkey/summon.h"
#include "lib/settings_commands.h"
#include "savings/savings.h"
#include "settings/support/core_app.h"
#include "settings/support/log_capture.h"
#include "support/temp_dir.h"
#include "vocabulary/vocabulary_commands.h"

namespace tuvo {
namespace {

// Stored files list keys in their own order; compare members only.
nlohmann::json plain(const Json& value) {
  // Dumping and parsing again yields the default nlohmann type, which sorts object keys.
  // {"b":1,"a":2} and {"a":2,"b":1} therefore compare equal, while Json objects also compare by
  // key order.
  return nlohmann::json::parse(value.dump());
}

// Members are destroyed in reverse order, so the app in `core` goes before the shortcut grabs and
// the folder it works on. The log capture exists before SetUp builds the app.
struct SettingsCommands : ::testing::Test {
  test::TempDir dir;
  std::shared_ptr<test::ShortcutGrabs> grabs = std::make_shared<test::ShortcutGrabs>();
  std::unique_ptr<test::CoreApp> core;
  test::LogCapture logs;

  // Also called by hand in one test, to start a second app on the same folder with the same
  // `grabs`.
  void SetUp() override {
    core = std::make_unique<test::CoreApp>(
        dir.path(), test::CoreAppOptions{.commands = test::routes_for({
                                             {"get_settings", commands::Run::Quick, get_settings},
                                             {"set_settings", commands::Run::Quick, set_settings},
                                             {"reset_everything", commands::Run::Quick, reset_everything},
                                             {"get_vocabulary", commands::Run::Quick, vocabulary::get_vocabulary},
                                             {"set_vocabulary", commands::Run::Quick, vocabulary::set_vocabulary},
                                             {"get_savings", commands::Run::Quick, savings::get_savings},
                                             {"savings_record", commands::Run::Quick, savings::savings_record},
                                         }),
                                         .extra_plugins = test::fake_shortcuts(grabs)});
  }

  shell::Answer set(Json settings) { return core->invoke("set_settings", {{"settings", std::move(settings)}}); }
  std::filesystem::path settings_file() const { return dir.path() / "settings.json"; }
  Json stored() { return test::read_json_file(settings_file())["settings"]; }
  // Events add up over the life of the app, so a test either knows the full list or compares the
  // count before and after a call.
  std::vector<Json> changes(std::string_view window) {
    std::vector<Json> out;
    for (const auto& e : core->events(window, kSettingsChangedEvent)) out.push_back(e.payload);
    return out;
  }
  Json current() { return Json::parse(core->invoke("get_settings").body); }
};

TEST_F(SettingsCommands, EmptyDocumentSavesAndAnswersTheDefaults) {
  auto answer = set(Json::object());
  ASSERT_TRUE(answer.ok) << answer.body;
  // Compared as text, which fixes the key order of the answer as well. The file is compared by
  // members below because it is stored in a different order.
  EXPECT_EQ(answer.body, serialize_settings(Settings{}));
  EXPECT_EQ(plain(stored()), plain(settings_to_json(Settings{})));
  EXPECT_TRUE(core->hook()->shared->enabled.load()) << "the default Hold-Y keys were applied";
}

TEST_F(SettingsCommands, SavedFileListsKeysInByteOrder) {
  ASSERT_TRUE(set(Json::object()).ok);
  const Json document = stored();
  std::vector<std::string> groups;
  for (const auto& [key, value] : document.items()) groups.push_back(key);
  // The answer lists "summon" first, but the file sorts it last; inside it, "chord" moves ahead of
  // "mode" and "threshold_ms" in the same way.
  EXPECT_EQ(groups, (std::vector<std::string>{"appearance", "finalPass", "llm", "microphone", "summon"}));
  std::vector<std::string> summon;
  for (const auto& [key, value] : document["summon"].items()) summon.push_back(key);
  EXPECT_EQ(summon, (std::vector<std::string>{"chord", "mode", "threshold_ms"}));
}

TEST_F(SettingsCommands, ChangesAreNormalisedSavedAndAnnouncedToBothWindows) {
  auto answer = set({{"summon", {{"mode", "chord"}, {"threshold_ms", 100}, {"chord", " Alt+Shift+K "}}}});
  ASSERT_TRUE(answer.ok) << answer.body;
  auto body = Json::parse(answer.body);
  EXPECT_EQ(body["summon"]["threshold_ms"], 250);
  EXPECT_EQ(body["summon"]["chord"], "Alt+Shift+K");
  EXPECT_EQ(stored()["summon"]["threshold_ms"], 250);
  // The whole list is compared, so a second event for one change would fail too. The payload is
  // the normalised document, with 250 in place of the 100 that was sent.
  EXPECT_EQ(changes("mascot"), std::vector<Json>{body});
  EXPECT_EQ(changes("chat"), std::vector<Json>{body});
  EXPECT_EQ(current(), body);
  EXPECT_EQ(grabs->current(), std::vector<std::string>{"Alt+Shift+K"}) << "the chord moved";
}

TEST_F(SettingsCommands, RejectedDocumentsChangeNothing) {
  // Starts from a state that differs from the defaults, so a rejection that fell back to the
  // defaults would be noticed.
  ASSERT_TRUE(set({{"summon", {{"mode", "chord"}, {"chord", "Alt+K"}}}}).ok);
  const Json before = current();
  const Json stored_before = stored();
  const size_t events_before = changes("chat").size();

  struct Case {
    std::string name;
    Json args;
    std::string message;  // exact, or a prefix when it ends with "*"
  };
  // The chord is checked in either mode: "Hello" and "Y" are refused although those cases leave
  // the mode at its Hold-Y default. One wrong field, such as a threshold of 400.5, refuses the
  // whole document.
  const std::vector<Case> cases = {
      {"missing argument", Json::object(), "invalid args `settings` for command `set_settings`: *"},
      {"wrong field type",
       {{"settings", {{"summon", {{"threshold_ms", 400.5}}}}}},
       "invalid args `settings` for command `set_settings`: *"},
      {"null group", {{"settings", {{"llm", nullptr}}}}, "invalid args `settings` for command `set_settings`: *"},
      {"unparsable chord in Hold-Y mode",
       {{"settings", {{"summon", {{"chord", "Hello"}}}}}},
       "'Hello' is not a valid shortcut: *"},
      {"bare key",
       {{"settings", {{"summon", {{"chord", "Y"}}}}}},
       "'Y' needs at least one modifier key (Ctrl, Alt, Shift or Cmd)"},
      {"bare function key",
       {{"settings", {{"summon", {{"mode", "chord"}, {"chord", "F5"}}}}}},
       "'F5' needs at least one modifier key (Ctrl, Alt, Shift or Cmd)"},
  };
  for (const auto& c : cases) {
    // Calls the command directly because the first case has no "settings" argument at all, which
    // `set` would add.
    auto answer = core->invoke("set_settings", c.args);
    ASSERT_FALSE(answer.ok) << c.name;
    // An error body is itself a JSON string, so it is decoded before its text is compared.
    auto message = Json::parse(answer.body).get<std::string>();
    // The star is dropped and the rest must be a prefix: "'Hello' is not a valid shortcut: *"
    // accepts any reason after the colon.
    if (c.message.ends_with("*")) {
      EXPECT_TRUE(message.starts_with(c.message.substr(0, c.message.size() - 1))) << c.name << ": " << message;
    } else {
      EXPECT_EQ(message, c.message) << c.name;
    }
    // The cases share one app, so these checks also ensure that the next case starts from the same
    // Alt+K state.
    EXPECT_EQ(current(), before) << c.name;
    EXPECT_EQ(stored(), stored_before) << c.name;
    EXPECT_EQ(changes("chat").size(), events_before) << c.name;
    EXPECT_EQ(grabs->current(), std::vector<std::string>{"Alt+K"}) << c.name;
  }
}

TEST_F(SettingsCommands, ChordChecksPassForModifiedAndBlankChords) {
  // Shift alone counts as the required modifier.
  auto shift_y = set({{"summon", {{"chord", "Shift+Y"}}}});
  ASSERT_TRUE(shift_y.ok) << shift_y.body;
  auto blank = set({{"summon", {{"chord", "   "}}}});
  ASSERT_TRUE(blank.ok) << blank.body;
  // A blank chord is not an error; it is replaced by the default chord.
  EXPECT_EQ(Json::parse(blank.body)["summon"]["chord"], "CommandOrControl+Shift+Y");
}

TEST_F(SettingsCommands, AFailedApplicationRestoresTheKeysAndKeepsTheDocument) {
  ASSERT_TRUE(set({{"summon", {{"mode", "chord"}, {"chord", "Alt+K"}}}}).ok);
  const Json before = current();
  // The fake hook reads this flag when it is started, so setting it now makes the coming switch to
  // Hold-Y fail.
  core->hook_starts = false;
  auto answer = set({{"summon", {{"mode", "longpress-y"}}}});
  ASSERT_FALSE(answer.ok);
  EXPECT_EQ(Json::parse(answer.body), "the keyboard hook did not report back");
  EXPECT_EQ(current(), before);
  EXPECT_EQ(plain(stored()), plain(before));
  // Going to Hold-Y would give up the grabbed chord, so after the failure Alt+K has to be held
  // again.
  EXPECT_EQ(grabs->current(), std::vector<std::string>{"Alt+K"});
}

TEST_F(SettingsCommands, AFailedSaveRestoresTheKeysAndNeverTakesEffectLater) {
  ASSERT_TRUE(set({{"summon", {{"mode", "chord"}, {"chord", "Alt+K"}}}}).ok);
  const Json before = current();
  // A folder in the file's place makes the rename of the new file fail.
  std::filesystem::remove(settings_file());
  // The inner folder keeps the blocking directory non-empty, so deleting it as an empty folder
  // would fail as well.
  std::filesystem::create_directories(settings_file() / "blocker");

  auto answer = set({{"summon", {{"mode", "chord"}, {"chord", "Alt+J"}}}});
  ASSERT_FALSE(answer.ok);
  EXPECT_EQ(current(), before);
  EXPECT_EQ(grabs->current(), std::vector<std::string>{"Alt+K"}) << "the previous chord is back";
  // The one event belongs to the first, successful change to Alt+K.
  EXPECT_TRUE(changes("chat").size() == 1U) << "no event for the failed change";

  std::filesystem::remove_all(settings_file());
  // The store's own delayed save must not write the refused document.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Forces out whatever the store holds in memory. If the refused Alt+J document were still there,
  // it would now reach the file, since the blocking folder is gone.
  EXPECT_TRUE(core->app().plugin<shell::StorePlugin>()->open("settings.json").value()->save());
  // The file may be absent, because the test removed the earlier one; its content matters only if
  // a save wrote it again.
  if (std::filesystem::exists(settings_file())) {
    EXPECT_EQ(plain(stored()), plain(before));
  }
}

TEST_F(SettingsCommands, ResetEmptiesTheStoresAndLeavesTheRestAlone) {
  // Gives the settings, the vocabulary and the savings some content first, so that the reset has
  // something to clear in each of them.
  ASSERT_TRUE(set({{"summon", {{"mode", "chord"}, {"chord", "Alt+K"}}}, {"appearance", {{"animations", false}}}}).ok);
  ASSERT_TRUE(core->invoke("set_vocabulary", {{"words", {"alpha"}}}).ok);
  ASSERT_TRUE(core->invoke("savings_record", {{"tokensIn", 10}, {"tokensOut", 2}}).ok);
  const std::string setup = R"({"complete":true})";
  const std::string window_state = R"({"mascot_position":{"x":10,"y":20}})";
  test::write_text_file(dir.path() / "setup.json", setup);
  test::write_text_file(dir.path() / "window-state.json", window_state);

  auto answer = core->invoke("reset_everything");
  ASSERT_TRUE(answer.ok) << answer.body;
  EXPECT_EQ(answer.body, serialize_settings(Settings{}));
  EXPECT_EQ(current(), settings_to_json(Settings{}));
  EXPECT_EQ(plain(stored()), plain(settings_to_json(Settings{})));
  // The first change has already sent an event, so the reset is the last one in the list.
  EXPECT_EQ(changes("mascot").back(), settings_to_json(Settings{}));
  EXPECT_EQ(core->invoke("get_vocabulary").body, "[]");
  EXPECT_EQ(core->invoke("get_savings").body,
            R"({"prompts":0,"total_in":0,"total_out":0,"total_saved":0,"entries":[]})");
  EXPECT_EQ(test::read_json_file(dir.path() / "setup.json"), Json::parse(setup));
  EXPECT_EQ(test::read_json_file(dir.path() / "window-state.json"), Json::parse(window_state));
  EXPECT_EQ(logs.count(log::Level::Info, "settings, vocabulary and token savings were reset"), 1);
  EXPECT_TRUE(grabs->current().empty()) << "Hold-Y is back";
}

TEST_F(SettingsCommands, UnreadableStoredSettingsAreKeptAsideBeforeTheFirstSave) {
  const std::string bad = R"({"settings":{"summon":{"threshold_ms":-5}}})";
  // The running app is destroyed before the bad file is written, so its store can neither
  // overwrite the file nor serve the old content from memory.
  core.reset();
  test::write_text_file(settings_file(), bad);
  SetUp();
  // The test app starts with a default settings state and does not load the file itself, so the
  // load is done here. The negative threshold makes it fall back to the defaults.
  core->settings_state()->replace(load_settings(core->app()));
  EXPECT_EQ(current(), settings_to_json(Settings{}));
  ASSERT_TRUE(set(Json::object()).ok);
  bool kept = false;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    if (entry.path().filename().string().starts_with("settings.json.unreadable-")) {
      // The name alone is not enough: the copy must still hold the rejected document.
      kept = test::read_json_file(entry.path()) == Json::parse(bad);
    }
  }
  EXPECT_TRUE(kept);
}

TEST_F(SettingsCommands, WithoutTheStateTheCommandsAnswerTheStateError) {
  test::TempDir other;
  test::CoreApp bare(other.path(),
                     {.core_states = false,
                      .commands = test::routes_for({{"get_settings", commands::Run::Quick, get_settings},
                                                    {"set_settings", commands::Run::Quick, set_settings}}),
                      .extra_plugins = test::fake_shortcuts(grabs)});
  for (std::string name : {"get_settings", "set_settings"}) {
    // The document is valid, so the failure can come only from the state that this app was built
    // without.
    auto answer = bare.invoke(name, {{"settings", Json::object()}});
    EXPECT_FALSE(answer.ok);
    EXPECT_NE(answer.body.find("SettingsState"), std::string::npos) << answer.body;
  }
}

}  // namespace
}  // namespace tuvo

// Saving when the machine refuses it: a full disk, a read-only folder, a rename that fails. For
// settings, words, savings, the setup state and the window state, each save reports the
// failure, the file on disk and the value the app holds stay as they were, and the next save
// after the fault is gone succeeds.

#include <gtest/gtest.h>

#include <functional>

#include "lib/settings_commands.h"
#include "reliability/faulty_folder.h"
#include "savings/savings.h"
#include "settings/support/core_app.h"
#include "setup/setup_state.h"
#include "support/files.h"
#include "vocabulary/vocabulary_commands.h"
#include "windows/windows.h"

namespace tuvo {
namespace {

namespace fs = std::filesystem;

// One stored document, saved and read back through the app's own commands and stores.
struct Document {
  const char* file;
  // Saves the n-th value; the error text on failure.
  std::function<Status(test::CoreApp&, const fs::path& folder, int n)> save;
  // The value as the app holds it, and as the file holds it (null when there is no file).
  std::function<Json(test::CoreApp&, const fs::path& folder)> in_memory;
  std::function<Json(const fs::path& folder)> on_disk;
};

// Stored files list keys in their own order; compare members only.
nlohmann::json members(const Json& value) {
  return nlohmann::json::parse(value.dump());
}

Status answer_status(const shell::Answer& answer) {
  if (answer.ok) return {};
  return fail(answer.body);
}

Json stored_member(const fs::path& file, const char* key) {
  if (!fs::exists(file)) return nullptr;
  return test::read_json_file(file).value(key, Json());
}

std::vector<Document> documents() {
  return {
      {"settings.json",
       [](test::CoreApp& core, const fs::path&, int n) {
         return answer_status(core.invoke(
             "set_settings", {{"settings", {{"summon", {{"threshold_ms", 300 + n}}}, {"llm", {{"model_id", "m"}}}}}}));
       },
       [](test::CoreApp& core, const fs::path&) { return Json::parse(core.invoke("get_settings").body); },
       [](const fs::path& folder) { return stored_member(folder / "settings.json", "settings"); }},
      {"vocabulary.json",
       [](test::CoreApp& core, const fs::path&, int n) {
         return answer_status(core.invoke("set_vocabulary", {{"words", {"word " + std::to_string(n), "gRPC"}}}));
       },
       [](test::CoreApp& core, const fs::path&) { return Json::parse(core.invoke("get_vocabulary").body); },
       [](const fs::path& folder) { return stored_member(folder / "vocabulary.json", "words"); }},
      {"savings.json",
       [](test::CoreApp& core, const fs::path&, int n) {
         return answer_status(core.invoke("savings_record", {{"tokensIn", 100 + n}, {"tokensOut", 10}}));
       },
       [](test::CoreApp& core, const fs::path&) { return Json::parse(core.invoke("get_savings").body); },
       [](const fs::path& folder) { return stored_member(folder / "savings.json", "savings"); }},
      {"setup.json",
       [](test::CoreApp&, const fs::path& folder, int n) {
         return setup::write_setup_state(folder / "setup.json", {{"step", n}, {"done", {"welcome"}}});
       },
       // The page holds the setup state; the back end keeps none in memory.
       [](test::CoreApp&, const fs::path& folder) { return setup::read_setup_state(folder / "setup.json"); },
       [](const fs::path& folder) { return setup::read_setup_state(folder / "setup.json"); }},
      {"window-state.json",
       [](test::CoreApp& core, const fs::path&, int n) {
         windows::save_mascot_position(core.app(), 100 + n, 200);
         auto store = core.app().plugin<shell::StorePlugin>()->open(windows::kWindowStateStore);
         if (!store) return Status(Err{store.error()});
         return (*store)->save();
       },
       // A position that could not be saved stays pending, for the next save to write.
       nullptr, [](const fs::path& folder) { return stored_member(folder / "window-state.json", "mascot_position"); }},
  };
}

test::CoreAppOptions commands(const std::shared_ptr<test::ShortcutGrabs>& grabs) {
  return {.commands = test::routes_for({
              {"get_settings", commands::Run::Quick, get_settings},
              {"set_settings", commands::Run::Quick, set_settings},
              {"get_vocabulary", commands::Run::Quick, vocabulary::get_vocabulary},
              {"set_vocabulary", commands::Run::Quick, vocabulary::set_vocabulary},
              {"get_savings", commands::Run::Quick, savings::get_savings},
              {"savings_record", commands::Run::Quick, savings::savings_record},
          }),
          .extra_plugins = test::fake_shortcuts(grabs)};
}

// The files of the folder other than the documents themselves (temporary files left behind).
std::vector<std::string> leftovers(const fs::path& folder, const Document& document) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const auto name = entry.path().filename().string();
    if (name == document.file || name == "filler") continue;
    if (name.ends_with(".tmp")) names.push_back(name);
  }
  return names;
}

enum class Fault { FullDisk, ReadOnlyFolder, FailingRename };

const char* fault_name(Fault fault) {
  switch (fault) {
    case Fault::FullDisk: return "a full disk";
    case Fault::ReadOnlyFolder: return "a read-only folder";
    case Fault::FailingRename: return "a failing rename";
  }
  return "";
}

class SaveFaults : public ::testing::TestWithParam<Fault> {};

TEST_P(SaveFaults, EachSaveReportsTheFailureKeepsDiskAndMemoryAndTheNextSaveSucceeds) {
  const Fault fault = GetParam();
  if (fault == Fault::FullDisk && !test::private_mounts()) {
    std::cout << "no private mounts: a file size limit stands in for the full disk\n";
  }
  for (const auto& document : documents()) {
    SCOPED_TRACE(std::string(document.file) + " with " + fault_name(fault));
    test::FaultyFolder folder;
    test::CoreApp core(folder.path(), commands(std::make_shared<test::ShortcutGrabs>()));
    auto first = document.save(core, folder.path(), 1);
    ASSERT_TRUE(first) << "the first save: " << first.error();
    const Json disk_before = document.on_disk(folder.path());
    const Json memory_before = document.in_memory ? document.in_memory(core, folder.path()) : Json();
    ASSERT_FALSE(disk_before.is_null());

    switch (fault) {
      case Fault::FullDisk: folder.fill_disk(); break;
      case Fault::ReadOnlyFolder:
        if (!folder.make_read_only()) GTEST_SKIP() << "root without private mounts ignores folder permissions";
        break;
      case Fault::FailingRename:
        if (!folder.refuse_renames_over(folder.path() / document.file)) GTEST_SKIP() << "needs root";
        break;
    }
    auto failed = document.save(core, folder.path(), 2);
    folder.restore_all();
    ASSERT_FALSE(failed) << "the save under the fault was reported as done";
    EXPECT_FALSE(failed.error().empty());
    std::cout << document.file << " with " << fault_name(fault) << ": " << failed.error() << "\n";
    EXPECT_EQ(document.on_disk(folder.path()), disk_before) << "the file changed";
    if (document.in_memory) {
      EXPECT_EQ(document.in_memory(core, folder.path()), memory_before) << "memory changed";
    }
    EXPECT_EQ(leftovers(folder.path(), document), std::vector<std::string>{});

    auto after = document.save(core, folder.path(), 3);
    ASSERT_TRUE(after) << "the save after the fault: " << after.error();
    const Json disk_after = document.on_disk(folder.path());
    EXPECT_NE(disk_after, disk_before);
    if (document.in_memory) {
      EXPECT_EQ(members(document.in_memory(core, folder.path())), members(disk_after));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, SaveFaults,
                         ::testing::Values(Fault::FullDisk, Fault::ReadOnlyFolder, Fault::FailingRename),
                         [](const auto& info) {
                           switch (info.param) {
                             case Fault::FullDisk: return std::string("FullDisk");
                             case Fault::ReadOnlyFolder: return std::string("ReadOnlyFolder");
                             case Fault::FailingRename: return std::string("FailingRename");
                           }
                           return std::string();
                         });

}  // namespace
}  // namespace tuvo

int main(int argc, char** argv) {
  tuvo::test::private_mounts() = tuvo::test::enter_private_mount_namespace();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

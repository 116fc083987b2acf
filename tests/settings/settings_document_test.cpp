/*
 * Checks how a settings document travels from JSON text to a usable value and back. Parsing is
 * strict about types but leaves values as they are, normalising then clamps, trims and cuts them,
 * and serialising writes a fixed key order. Loading is tested on real files through a short-lived
 * app: it parses and normalises in one go and gives the defaults when a document cannot be read.
 * The first two steps are tested with tables whose expected values are written as differences from
 * the defaults.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/format.h"
#include "settings/settings.h"
#include "settings/support/core_app.h"
#include "settings/support/log_capture.h"
#include "shell/plugins/store.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace tuvo {
namespace {

// Applies the change to a default Settings, so fields that a case does not mention are expected to
// keep their defaults.
Settings with(const std::function<void(Settings&)>& change) {
  Settings s;
  change(s);
  return s;
}

struct ParseCase {
  std::string name;
  std::string json;
  std::optional<Settings> expected;  // nothing: the read fails
};

TEST(ParseSettings, ReadsOrRejectsWholeDocuments) {
  // Missing and unknown keys are ignored, but a known field of the wrong type fails the whole
  // document. Thresholds must be JSON integers that fit 32 unsigned bits: 400.0 and 4e2 parse as
  // floating-point numbers and fail although their value is whole, and 4294967295 passes while
  // 4294967296 does not. Null is accepted for the device, where it means no choice, but not for a
  // group.
  const std::vector<ParseCase> cases = {
      {"empty object", "{}", Settings{}},
      {"only unknown keys", R"({"theme":1,"summon2":{}})", Settings{}},
      {"unknown field in group", R"({"summon":{"colour":"red"}})", Settings{}},
      {"chord mode", R"({"summon":{"mode":"chord"}})", with([](Settings& s) { s.summon.mode = SummonMode::Chord; })},
      {"mode is case-sensitive", R"({"summon":{"mode":"Chord"}})", std::nullopt},
      {"threshold read unclamped", R"({"summon":{"threshold_ms":100}})",
       with([](Settings& s) { s.summon.threshold_ms = 100; })},
      {"fractional threshold", R"({"summon":{"threshold_ms":400.5}})", std::nullopt},
      {"threshold with fraction part zero", R"({"summon":{"threshold_ms":400.0}})", std::nullopt},
      {"threshold with exponent", R"({"summon":{"threshold_ms":4e2}})", std::nullopt},
      {"negative threshold", R"({"summon":{"threshold_ms":-3}})", std::nullopt},
      {"threshold beyond 32 bits", R"({"summon":{"threshold_ms":4294967296}})", std::nullopt},
      {"threshold at 32-bit max", R"({"summon":{"threshold_ms":4294967295}})",
       with([](Settings& s) { s.summon.threshold_ms = 4294967295U; })},
      {"bad threshold discards a good chord", R"({"summon":{"chord":"Alt+K","threshold_ms":"400"}})", std::nullopt},
      {"null group", R"({"microphone":null})", std::nullopt},
      {"group of wrong type", R"({"finalPass":true})", std::nullopt},
      {"null device", R"({"microphone":{"device":null}})", Settings{}},
      {"empty microphone group", R"({"microphone":{}})", Settings{}},
      {"device", R"({"microphone":{"device":"USB Mic"}})", with([](Settings& s) { s.microphone.device = "USB Mic"; })},
      {"device of wrong type", R"({"microphone":{"device":3}})", std::nullopt},
      {"model id", R"({"llm":{"model_id":"qwen"}})", with([](Settings& s) { s.llm.model_id = "qwen"; })},
      {"enabled as number", R"({"finalPass":{"enabled":1}})", std::nullopt},
      {"final pass", R"({"finalPass":{"enabled":false,"timeout_seconds":60}})", with([](Settings& s) {
         s.final_pass.enabled = false;
         s.final_pass.timeout_seconds = 60;
       })},
      {"animations null", R"({"appearance":{"animations":null}})", std::nullopt},
      {"chord not a string", R"({"summon":{"chord":null}})", std::nullopt},
      {"array form", R"([{"mode":"chord"},[false,30]])", with([](Settings& s) {
         // In array form, values are matched by position in declaration order: the first element
         // is the summon group and [false,30] is the final pass with its two fields. Groups after
         // the end of the array keep their defaults.
         s.summon.mode = SummonMode::Chord;
         s.final_pass.enabled = false;
         s.final_pass.timeout_seconds = 30;
       })},
      {"null document", "null", std::nullopt},
      {"string document", R"("settings")", std::nullopt},
      {"number document", "7", std::nullopt},
      {"bool document", "true", std::nullopt},
  };
  for (const auto& c : cases) {
    // This parse throws on malformed JSON, so the table holds only valid JSON and a failure below
    // comes from parse_settings.
    auto parsed = parse_settings(Json::parse(c.json));
    if (c.expected) {
      // Must be fatal, because the next line dereferences the result.
      ASSERT_TRUE(parsed.ok()) << c.name << ": " << parsed.error();
      EXPECT_EQ(*parsed, *c.expected) << c.name;
    } else {
      EXPECT_FALSE(parsed.ok()) << c.name;
    }
  }
}

struct NormalizeCase {
  std::string name;
  Settings input;
  Settings expected;
};

TEST(NormalizeSettings, ClampsTrimsAndCuts) {
  const std::string letters199(199, 'a');
  std::string wide300;  // 300 characters, most of them two or three bytes long
  // Each piece is 3 characters in 6 bytes, so the full string has 300 characters in 600 bytes.
  for (int i = 0; i < 100; ++i) wide300 += "é€x";
  std::string wide200;
  // 66 pieces give 198 characters, and the two added below make 200, in 401 bytes. A limit counted
  // in bytes would cut much earlier and could split a character.
  for (int i = 0; i < 66; ++i) wide200 += "é€x";
  wide200 += "é€";

  // Text is trimmed before it is cut: 199 letters plus " more" is 204 characters, and the cut at
  // 200 leaves the space at the end. Trimming includes the wide space U+3000. Blank text becomes
  // no value for the device and the default for the chord. An unparsable chord stays, since
  // normalising does not validate it.
  const std::vector<NormalizeCase> cases = {
      {"threshold below", with([](Settings& s) { s.summon.threshold_ms = 100; }),
       with([](Settings& s) { s.summon.threshold_ms = 250; })},
      {"threshold above", with([](Settings& s) { s.summon.threshold_ms = 901; }),
       with([](Settings& s) { s.summon.threshold_ms = 900; })},
      {"threshold at 250", with([](Settings& s) { s.summon.threshold_ms = 250; }),
       with([](Settings& s) { s.summon.threshold_ms = 250; })},
      {"threshold at 900", with([](Settings& s) { s.summon.threshold_ms = 900; }),
       with([](Settings& s) { s.summon.threshold_ms = 900; })},
      {"timeout 0", with([](Settings& s) { s.final_pass.timeout_seconds = 0; }),
       with([](Settings& s) { s.final_pass.timeout_seconds = 5; })},
      {"timeout 121", with([](Settings& s) { s.final_pass.timeout_seconds = 121; }),
       with([](Settings& s) { s.final_pass.timeout_seconds = 120; })},
      {"device of spaces", with([](Settings& s) { s.microphone.device = "   \t "; }), Settings{}},
      {"device with spaces around", with([](Settings& s) { s.microphone.device = "  USB Mic \u3000"; }),
       with([](Settings& s) { s.microphone.device = "USB Mic"; })},
      {"device of 300 wide characters", with([&](Settings& s) { s.microphone.device = wide300; }),
       with([&](Settings& s) { s.microphone.device = wide200; })},
      {"device cut ends on a space", with([&](Settings& s) { s.microphone.device = letters199 + " more"; }),
       with([&](Settings& s) { s.microphone.device = letters199 + " "; })},
      {"model id of 150", with([](Settings& s) { s.llm.model_id = std::string(150, 'm'); }),
       with([](Settings& s) { s.llm.model_id = std::string(100, 'm'); })},
      {"empty model id", with([](Settings& s) { s.llm.model_id = ""; }), Settings{}},
      {"chord trimmed", with([](Settings& s) { s.summon.chord = "  Alt+K \n"; }),
       with([](Settings& s) { s.summon.chord = "Alt+K"; })},
      {"empty chord", with([](Settings& s) { s.summon.chord = ""; }), Settings{}},
      {"chord of spaces", with([](Settings& s) { s.summon.chord = "   "; }), Settings{}},
      {"unparsable chord kept", with([](Settings& s) { s.summon.chord = "Hello"; }),
       with([](Settings& s) { s.summon.chord = "Hello"; })},
  };
  for (const auto& c : cases) {
    // Works on a copy because normalising changes its argument in place and the table is const.
    Settings s = c.input;
    normalize_settings(s);
    EXPECT_EQ(s, c.expected) << c.name;
  }
}

TEST(SerializeSettings, WritesDeclarationOrderAndReadsBack) {
  // Compared as text to pin the key order, and to show that an unset device or model id is written
  // as null instead of being left out.
  EXPECT_EQ(serialize_settings(Settings{}),
            R"({"summon":{"mode":"longpress-y","threshold_ms":400,"chord":"CommandOrControl+Shift+Y"},)"
            R"("finalPass":{"enabled":true,"timeout_seconds":20},"microphone":{"device":null},)"
            R"("llm":{"model_id":null},"appearance":{"animations":true}})");
  auto back = parse_settings(Json::parse(serialize_settings(Settings{})));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, Settings{});
}

struct LoadFixture : ::testing::Test {
  test::TempDir dir;
  std::filesystem::path file() const { return dir.path() / "settings.json"; }
  Settings load() {
    // Each load gets a new app on the same folder, so it sees the file as the test last wrote it
    // and not a cached store. The managed states are left out because loading does not need them.
    test::CoreApp core(dir.path(), {.core_states = false});
    return load_settings(core.app());
  }
};

TEST_F(LoadFixture, MissingFileGivesDefaults) {
  EXPECT_EQ(load(), Settings{});
}

TEST_F(LoadFixture, StoredDocumentIsReadAndNormalisedButNotWrittenBack) {
  const std::string stored = R"({"settings":{"summon":{"mode":"chord","threshold_ms":5,"chord":" Alt+K "}}})";
  test::write_text_file(file(), stored);
  auto settings = load();
  EXPECT_EQ(settings.summon.mode, SummonMode::Chord);
  EXPECT_EQ(settings.summon.threshold_ms, 250U);
  EXPECT_EQ(settings.summon.chord, "Alt+K");
  // The app is already gone here, so a write during its shutdown would show as well. The file
  // still has 5 and the untrimmed chord, though the loaded values are 250 and "Alt+K".
  EXPECT_EQ(test::read_json_file(file()), Json::parse(stored));
}

TEST_F(LoadFixture, UnreadableDocumentsGiveDefaults) {
  // The first document also holds a valid chord mode, so keeping the good part of a bad document
  // would fail the comparison. The others lack a usable "settings" object or are not a JSON object
  // at all.
  for (std::string stored : {R"({"settings":{"summon":{"threshold_ms":-1,"mode":"chord"}}})", R"({"settings":null})",
                             R"({"settings":"chord"})", R"({"other":{}})", "not json", "[1,2]"}) {
    test::write_text_file(file(), stored);
    EXPECT_EQ(load(), Settings{}) << stored;
  }
}

TEST_F(LoadFixture, AStoreFileOverTheSizeCapGivesDefaultsAndSaysSo) {
  // The padding alone is as long as the cap, so the rest of the text pushes the file over it. The
  // document is valid and selects chord mode, so only its size can explain the defaults.
  const std::string stored =
      R"({"settings":{"summon":{"mode":"chord"}},"pad":")" + std::string(shell::kMaxStoreBytes, ' ') + "\"}";
  test::write_text_file(file(), stored);
  // Must exist before the load, which is when the warning is logged.
  test::LogCapture log;
  EXPECT_EQ(load(), Settings{});
  const std::string warning = format("cannot read {}: it is larger than {} bytes; the file is left as it is",
                                     file().string(), shell::kMaxStoreBytes);
  EXPECT_EQ(log.count(log::Level::Warn, warning), 1) << warning;
  EXPECT_TRUE(log.has_target(warning, "shell::store"));
  // An oversized file must not be shortened or replaced.
  EXPECT_EQ(std::filesystem::file_size(file()), stored.size());
}

}  // namespace
}  // namespace tuvo

/*
 * Checks the savings history at three levels: parsing stored JSON, adding one prompt to a history
 * in memory, and the two commands run through an app on a temporary folder. The first two levels
 * are tables and loops over plain values, with no app or file. The command tests share a fixture
 * that can close the app and open it again on the same folder, so what a later call answers must
 * have come from disk.
 */
#include <gtest/gtest.h>

#include <limits>

#include "savings/savings.h"
#include "settings/support/core_app.h"
#include "support/temp_dir.h"

namespace tuvo::savings {
namespace {

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

// One stored document and its reading. An empty `expected` means the whole document is refused: a
// single bad entry or total discards the good fields beside it, while a missing total reads as 0.
struct ParseCase {
  std::string name;
  std::string json;
  std::optional<Savings> expected;
};

TEST(ParseSavings, TakesTheWholeHistoryOrNothing) {
  const std::vector<ParseCase> cases = {
      {"empty object", "{}", Savings{}},
      {"totals without entries", R"({"prompts":3,"total_in":30,"total_out":20,"total_saved":12})",
       Savings{3, 30, 20, 12, {}}},
      {"unknown keys ignored", R"({"prompts":1,"extra":"x","entries":[{"at":5,"tokens_in":2,"tokens_out":1,"z":0}]})",
       Savings{1, 0, 0, 0, {{5, 2, 1}}}},
      {"array form", R"([2,10,4,6,[{"at":1,"tokens_in":5,"tokens_out":2}]])", Savings{2, 10, 4, 6, {{1, 5, 2}}}},
      {"u64 max total", R"({"total_in":18446744073709551615})", Savings{0, kMax, 0, 0, {}}},
      {"entry without tokens_out", R"({"prompts":1,"entries":[{"at":1,"tokens_in":5}]})", std::nullopt},
      {"entry without at", R"({"entries":[{"tokens_in":5,"tokens_out":1}]})", std::nullopt},
      {"token count beyond 32 bits", R"({"entries":[{"at":1,"tokens_in":4294967296,"tokens_out":1}]})", std::nullopt},
      {"negative total", R"({"prompts":-1})", std::nullopt},
      {"fractional total", R"({"prompts":1.5})", std::nullopt},
      {"entries not an array", R"({"entries":{}})", std::nullopt},
      {"entry not an object", R"({"entries":[[1,2,3]]})", std::nullopt},
      {"string", R"("x")", std::nullopt},
      {"null", "null", std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = parse_savings(Json::parse(c.json));
    // Stops here on a mismatch, since the comparison below dereferences `c.expected`, which is
    // empty for refused documents.
    ASSERT_EQ(parsed.has_value(), c.expected.has_value()) << c.name;
    if (parsed) {
      EXPECT_EQ(*parsed, *c.expected) << c.name;
    }
  }
}

struct RecordCase {
  std::string name;
  Savings before;
  uint32_t in;
  uint32_t out;
  Savings totals_after;  // entries not compared here
};

// The saving of a prompt is in minus out, but not below zero: 30 in and 50 out leave total_saved
// at 75. Sums stop at kMax instead of wrapping; in the last case kMax - 5 plus 10 would otherwise
// come out as 4.
TEST(RecordPrompt, AddsAndSaturates) {
  const std::vector<RecordCase> cases = {
      {"first recording", {}, 120, 45, {1, 120, 45, 75, {}}},
      {"longer prompt saves nothing", {1, 120, 45, 75, {}}, 30, 50, {2, 150, 95, 75, {}}},
      {"zero and zero", {}, 0, 0, {1, 0, 0, 0, {}}},
      {"totals saturate", {kMax, kMax - 5, kMax, kMax - 1, {}}, 10, 1, {kMax, kMax, kMax, kMax, {}}},
  };
  for (const auto& c : cases) {
    Savings s = c.before;
    record_prompt(s, c.in, c.out, 77);
    // Rebuilds the value with an empty entry list, so that whole-value equality compares the four
    // totals alone.
    EXPECT_EQ((Savings{s.prompts, s.total_in, s.total_out, s.total_saved, {}}), c.totals_after) << c.name;
    ASSERT_FALSE(s.entries.empty()) << c.name;
    EXPECT_EQ(s.entries.back(), (SavingsEntry{77, c.in, c.out})) << c.name;
  }
}

// Each stored entry's `at` is its index, so the front entry's `at` equals the number dropped: 0
// for 1999 stored, 1 for 2000 and 601 for 2600. An overlong history is thus cut to the limit by
// one recording. `prompts` ends at 1 because it counts recordings and isn't derived from the
// entries.
TEST(RecordPrompt, KeepsTheNewest2000Entries) {
  for (size_t stored : {1999U, 2000U, 2600U}) {
    Savings s;
    for (size_t i = 0; i < stored; ++i) s.entries.push_back({i, 1, 1});
    record_prompt(s, 9, 9, 99999);
    ASSERT_EQ(s.entries.size(), 2000U) << stored;
    EXPECT_EQ(s.entries.back().at, 99999U);
    EXPECT_EQ(s.entries.front().at, stored + 1 - 2000) << stored;
    EXPECT_EQ(s.prompts, 1U);
  }
}

// `dir` is declared before `core`, so the app is destroyed first and its folder object outlives
// it.
struct SavingsCommands : ::testing::Test {
  test::TempDir dir;
  std::unique_ptr<test::CoreApp> core;
  void SetUp() override { reopen(); }
  void reopen() {
    // Destroys the old app before the new one is built; assignment alone would have both alive on
    // the same folder for a moment.
    core.reset();
    core = std::make_unique<test::CoreApp>(
        dir.path(), test::CoreAppOptions{.commands = test::routes_for({
                                             {"savings_record", commands::Run::Quick, savings_record},
                                             {"get_savings", commands::Run::Quick, get_savings},
                                         })});
  }
  shell::Answer record(Json args) { return core->invoke("savings_record", std::move(args)); }
};

TEST_F(SavingsCommands, RecordAnswersAndStoresTheHistory) {
  // Read before the recording, so the entry's stamp can equal it within the same millisecond but
  // not be smaller.
  uint64_t before = wall_clock_ms();
  auto answer = record({{"tokensIn", 120}, {"tokensOut", 45}});
  ASSERT_TRUE(answer.ok) << answer.body;
  auto body = Json::parse(answer.body);
  EXPECT_EQ(body["prompts"], 1);
  EXPECT_EQ(body["total_saved"], 75);
  ASSERT_EQ(body["entries"].size(), 1U);
  EXPECT_GE(body["entries"][0]["at"].get<uint64_t>(), before);
  // Collected into a vector so that the order of the keys is checked too, not just their presence.
  std::vector<std::string> keys;
  for (const auto& [key, value] : body.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"prompts", "total_in", "total_out", "total_saved", "entries"}));

  reopen();
  auto got = core->invoke("get_savings");
  EXPECT_EQ(Json::parse(got.body), body);
  EXPECT_EQ(test::read_json_file(dir.path() / "savings.json")["savings"]["total_in"], 120);
}

// Covers a missing, negative, fractional, oversized and non-numeric count; 4294967296 is one more
// than 32 bits hold. The absent file at the end shows that a refused call doesn't even create an
// empty history.
TEST_F(SavingsCommands, BadArgumentsRecordNothing) {
  for (const Json& args :
       {Json{{"tokensIn", 1}}, Json{{"tokensIn", -1}, {"tokensOut", 1}}, Json{{"tokensIn", 1.5}, {"tokensOut", 1}},
        Json{{"tokensIn", 4294967296}, {"tokensOut", 1}}, Json{{"tokensIn", "3"}, {"tokensOut", 1}}}) {
    auto answer = record(args);
    EXPECT_FALSE(answer.ok) << args.dump();
    EXPECT_NE(answer.body.find("invalid args"), std::string::npos) << answer.body;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "savings.json"));
}

TEST_F(SavingsCommands, AnUnreadableHistoryStartsAfreshButIsKeptAside) {
  const std::string bad = R"({"savings":{"prompts":9,"entries":[{"at":1,"tokens_in":5}]}})";
  test::write_text_file(dir.path() / "savings.json", bad);
  // SetUp opened an app before the bad file existed, so a new one has to meet it.
  reopen();
  EXPECT_EQ(Json::parse(core->invoke("get_savings").body)["prompts"], 0);
  ASSERT_TRUE(record({{"tokensIn", 3}, {"tokensOut", 1}}).ok);
  bool kept = false;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    if (entry.path().filename().string().starts_with("savings.json.unreadable-")) {
      // Compared as parsed JSON, so formatting may differ. The look comes after a successful
      // recording, so the copy must also survive the save of the new history.
      kept = test::read_json_file(entry.path()) == Json::parse(bad);
    }
  }
  EXPECT_TRUE(kept);
}

}  // namespace
}  // namespace tuvo::savings

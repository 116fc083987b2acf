/*
 * Checks the choice of a model tier for made-up computers against exact figures from the loaded
 * catalogue, so a changed model size there changes the numbers here. A hardware profile gives a
 * memory budget, and tiers are matched against it and the free disk space; the outcome is either a
 * choice or a refusal with its reason. Later tests replace the language model of a choice and
 * build the list of options for a budget.
 */
#include "models/tier_choice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tuvo::models {
namespace {

using platform::GpuKind;
using platform::HardwareProfile;

HardwareProfile machine(uint64_t ram_bytes, uint64_t free_disk, GpuKind gpu = GpuKind::None, uint64_t vram = 0) {
  HardwareProfile profile;
  profile.ram_bytes = ram_bytes;
  profile.free_disk_bytes = free_disk;
  profile.gpu = {gpu, vram};
  return profile;
}

// Loaded once, on the first call; later calls return the same catalogue.
const ModelCatalogue& catalogue() {
  static const ModelCatalogue loaded = load_catalogue().value();
  return loaded;
}

// More than the 10,359,171,123 bytes the high tier needs, so disk space does not decide the cases
// that use it.
constexpr uint64_t kTwentyGb = 20'000'000'000ULL;

TEST(TierChoice, WorkedExample) {
  struct Case {
    uint64_t ram_bytes;
    uint64_t free_disk;
    Json expected;
  };
  // 5,905,580,032 bytes are exactly 5.5 GiB: that passes the 6 GB minimum, but half of it,
  // 2,952,790,016, is below the 3,173,262,792 the smallest choice needs. Disk need is one and a
  // half times the installed size, rounded up: 2,888,352,715 becomes 4,332,529,073. The last case
  // quotes the disk need of the low tier, although the memory would do for mid.
  const std::vector<Case> cases = {
      {static_cast<uint64_t>(5.4 * kGiB), kTwentyGb,
       Json::parse(R"({"result":"unsupported","why":{"kind":"ram-too-low","ram_gb":5,"min_gb":6},
         "reason":"This computer has 5 GB of memory; Tuvo needs at least 6 GB."})")},
      {5'905'580'032ULL, kTwentyGb,
       Json::parse(R"({"result":"unsupported","why":{"kind":"does-not-fit","memory_needed_bytes":3173262792,
         "budget_bytes":2952790016},
         "reason":"The smallest language model needs about 3.2 GB of memory but only 3.0 GB can be used."})")},
      {8 * kGiB, kTwentyGb,
       Json::parse(R"({"result":"tier","id":"low","llm_model_id":"llm-granite4-3b","llm_tag":"granite4:3b",
         "stt_final_model_id":"stt-final-whisper-base-en","stt_stream_model_id":"stt-stream-zipformer-en-2023-06-26",
         "installed_bytes":2888352715,"disk_needed_bytes":4332529073,"memory_needed_bytes":3173262792})")},
      {16 * kGiB, kTwentyGb, Json::parse(R"({"result":"tier","id":"mid","llm_model_id":"llm-qwen3-4b-instruct-2507",
         "llm_tag":"qwen3:4b-instruct-2507-q4_K_M","stt_final_model_id":"stt-final-whisper-base-en",
         "stt_stream_model_id":"stt-stream-zipformer-en-2023-06-26","installed_bytes":3286125063,
         "disk_needed_bytes":4929187595,"memory_needed_bytes":3571035140})")},
      {32 * kGiB, kTwentyGb,
       Json::parse(R"({"result":"tier","id":"high","llm_model_id":"llm-qwen3-8b","llm_tag":"qwen3:8b",
         "stt_final_model_id":"stt-final-whisper-small-en","stt_stream_model_id":"stt-stream-zipformer-en-2023-06-26",
         "installed_bytes":6906114082,"disk_needed_bytes":10359171123,"memory_needed_bytes":6299129501})")},
      {16 * kGiB, 4'000'000'000ULL,
       Json::parse(R"({"result":"unsupported","why":{"kind":"disk-too-small","needed_bytes":4332529073,
         "available_bytes":4000000000},
         "reason":"Tuvo needs about 4.3 GB of free disk space for its models; only 4.0 GB is free."})")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tier_outcome_json(pick_llm_tier(machine(c.ram_bytes, c.free_disk), catalogue())), c.expected)
        << c.ram_bytes;
  }
}

std::string chosen_tier(const TierOutcome& outcome) {
  if (const auto* choice = std::get_if<TierChoice>(&outcome)) return choice->id;
  return "refused";
}

TEST(TierChoice, Boundaries) {
  struct Case {
    const char* what;
    HardwareProfile profile;
    std::string tier;
  };
  // A tier asks for more than a fitting model: with 8 GiB the budget of 4 GiB would hold the mid
  // tier's 3,571,035,140 bytes, yet low is chosen. Likewise 80 percent of 11 GiB would hold the
  // high tier's model, but 11 GiB does not qualify. The "one byte less" case takes 2 from the
  // memory because the budget is half of it.
  const std::vector<Case> cases = {
      // 6 GiB is below "low" but the first tier is always tried: 3 GiB budget fits granite.
      {"first tier always tried", machine(6 * kGiB, kTwentyGb), "low"},
      {"just under 5.5 GiB refused", machine(5'905'580'031ULL, kTwentyGb), "refused"},
      {"disk exactly the need fits", machine(8 * kGiB, 4'332'529'073ULL), "low"},
      {"disk one byte short", machine(8 * kGiB, 4'332'529'072ULL), "refused"},
      // Budget exactly the language model's need: 2 x 3,173,262,792 bytes of memory.
      {"model exactly at the budget", machine(2 * 3'173'262'792ULL, kTwentyGb), "low"},
      {"one byte less", machine(2 * 3'173'262'792ULL - 2, kTwentyGb), "refused"},
      // High fits memory but not the disk (10.36 GB); mid fits both.
      {"smaller tier when the larger misses the disk", machine(32 * kGiB, 6'000'000'000ULL), "mid"},
      {"graphics memory qualifies for high", machine(8 * kGiB, kTwentyGb, GpuKind::Nvidia, 12 * kGiB), "high"},
      {"graphics memory of another kind ignored", machine(8 * kGiB, kTwentyGb, GpuKind::AppleSilicon, 12 * kGiB),
       "low"},
      {"11 GiB of graphics memory is not enough", machine(8 * kGiB, kTwentyGb, GpuKind::Nvidia, 11 * kGiB), "low"},
  };
  for (const auto& c : cases) EXPECT_EQ(chosen_tier(pick_llm_tier(c.profile, catalogue())), c.tier) << c.what;
}

TEST(TierChoice, BudgetIsTheLargerOfHalfMemoryAndEightyPercentGraphics) {
  EXPECT_EQ(memory_budget(machine(8 * kGiB, 0)), 4 * kGiB);
  // 80 percent of 12 GiB is 10,307,921,510.4 bytes, cut to a whole number by the cast; it beats
  // half of the 8 GiB of memory. In the next check 3.2 GiB from graphics loses to 16 GiB.
  EXPECT_EQ(memory_budget(machine(8 * kGiB, 0, GpuKind::Nvidia, 12 * kGiB)), static_cast<uint64_t>(12 * kGiB * 0.8));
  EXPECT_EQ(memory_budget(machine(32 * kGiB, 0, GpuKind::Nvidia, 4 * kGiB)), 16 * kGiB);
}

TEST(TierChoice, EmptyCatalogueDoesNotFit) {
  ModelCatalogue empty;
  auto outcome = pick_llm_tier(machine(16 * kGiB, kTwentyGb), empty);
  auto json = tier_outcome_json(outcome);
  // With no model to measure, the need is reported as 0 and the computer is still refused,
  // although 0 is within the budget of 8 GiB.
  EXPECT_EQ(json["why"], Json::parse(R"({"kind":"does-not-fit","memory_needed_bytes":0,"budget_bytes":8589934592})"));
}

TEST(TierChoice, SettingsOverride) {
  auto base = std::get<TierChoice>(pick_llm_tier(machine(8 * kGiB, kTwentyGb), catalogue()));
  auto chosen = apply_llm_override(base, catalogue(), std::string("llm-qwen3-1-7b"));
  // The tier id stays, while the sizes are worked out again. Taking granite's 2,099,520,968 bytes
  // from the base and adding 1,359,292,957 gives 2,148,124,704 installed, and one and a half times
  // that is the disk need.
  EXPECT_EQ(chosen.id, "low");
  EXPECT_EQ(chosen.llm_model_id, "llm-qwen3-1-7b");
  EXPECT_EQ(chosen.llm_tag, "qwen3:1.7b");
  EXPECT_EQ(chosen.installed_bytes, 2'148'124'704ULL);
  EXPECT_EQ(chosen.disk_needed_bytes, 3'222'187'056ULL);
  EXPECT_EQ(chosen.memory_needed_bytes, 2'433'034'781ULL);

  // The override is not held to the budget: this model needs 7,657,398,088 bytes where 8 GiB of
  // memory allows 4,294,967,296.
  auto larger = apply_llm_override(base, catalogue(), std::string("llm-gemma4-e4b"));
  EXPECT_EQ(larger.llm_model_id, "llm-gemma4-e4b");
  EXPECT_EQ(larger.memory_needed_bytes, 6'583'656'264ULL + kGiB);

  // No choice, an unknown id and the id of a speech model each keep the base language model.
  for (const std::optional<std::string>& ignored : {std::optional<std::string>{}, std::optional<std::string>("nope"),
                                                    std::optional<std::string>("stt-final-whisper-base-en")}) {
    EXPECT_EQ(apply_llm_override(base, catalogue(), ignored).llm_model_id, "llm-granite4-3b");
  }
}

TEST(LlmOptions, EightGibComputer) {
  auto profile = machine(8 * kGiB, kTwentyGb);
  auto options = collect_llm_options(catalogue(), memory_budget(profile), std::string("llm-granite4-3b"));
  sort_llm_options(options);
  std::vector<std::string> ids;
  ids.reserve(options.size());
  for (const auto& option : options) ids.push_back(option.id);
  EXPECT_EQ(
      ids, (std::vector<std::string>{"llm-qwen3-1-7b", "llm-granite4-3b", "llm-phi4-mini", "llm-qwen3-4b-instruct-2507",
                                     "llm-gemma4-e2b", "llm-qwen3-8b", "llm-gemma4-e4b"}));
  int not_fitting = 0;
  for (const auto& option : options) {
    EXPECT_EQ(option.recommended, option.id == "llm-granite4-3b") << option.id;
    EXPECT_EQ(option.fits, !option.warning.has_value()) << option.id;
    // The limit is the 4 GiB budget less the 1 GiB added to a model's size: 4,294,967,296 -
    // 1,073,741,824 = 3,221,225,472.
    EXPECT_EQ(option.fits, option.size_bytes <= 3'221'225'472ULL) << option.id;
    if (!option.fits) ++not_fitting;
  }
  EXPECT_EQ(not_fitting, 3);
  auto json = llm_options_json(options);
  // Index 4 is llm-gemma4-e2b, the smallest of the three that do not fit, so the index relies on
  // the sorting above.
  EXPECT_EQ(json[4]["warning"],
            "This model needs about 5.3 GB of memory and Tuvo can use about 4.0 GB on this computer. It may be very "
            "slow or fail to load.");
  EXPECT_EQ(json[4]["tested"], false);
  EXPECT_EQ(json[0]["warning"], nullptr);
  EXPECT_EQ(json[0].begin().key(), "id");
}

}  // namespace
}  // namespace tuvo::models

#pragma once
// Choosing the largest tier whose language model fits the memory budget and whose models fit
// on the disk, and the language-model options for the settings. Pure functions of a measured
// profile and a catalogue.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/json.h"
#include "models/catalogue.h"
#include "platform/hardware_probe.h"

namespace tuvo::models {

inline constexpr uint64_t kGiB = 1073741824ULL;
// Headroom a language model needs beyond its own size.
inline constexpr uint64_t kLlmOverheadBytes = kGiB;
inline constexpr uint32_t kMinRamGb = 6;

struct TierChoice {
  std::string id;
  std::string llm_model_id;
  std::string llm_tag;
  std::string stt_final_model_id;
  std::string stt_stream_model_id;
  uint64_t installed_bytes = 0;
  uint64_t disk_needed_bytes = 0;
  uint64_t memory_needed_bytes = 0;
};

enum class RefusalKind { RamTooLow, DiskTooSmall, DoesNotFit };

struct TierRefusal {
  RefusalKind kind = RefusalKind::DoesNotFit;
  uint32_t ram_gb = 0;  // RamTooLow
  uint32_t min_gb = kMinRamGb;
  uint64_t needed_bytes = 0;  // DiskTooSmall
  uint64_t available_bytes = 0;
  uint64_t memory_needed_bytes = 0;  // DoesNotFit
  uint64_t budget_bytes = 0;
};

using TierOutcome = std::variant<TierChoice, TierRefusal>;

struct LlmOption {
  std::string id;
  std::string tag;
  uint64_t size_bytes = 0;
  uint64_t memory_needed_bytes = 0;
  bool recommended = false;
  bool fits = false;
  std::optional<std::string> warning;
  bool tested = false;
};

// Memory in whole GiB, halves rounded up.
uint32_t round_gib(uint64_t bytes);
// Half the memory, or with an NVIDIA card the larger of that and 0.8 x its memory.
uint64_t memory_budget(const platform::HardwareProfile& profile);
// 1.5 x the bytes, rounded up.
uint64_t disk_needed_for(uint64_t installed_bytes);

TierOutcome pick_llm_tier(const platform::HardwareProfile& profile, const ModelCatalogue& catalogue);
std::string describe_unsupported(const TierRefusal& refusal);

// The user's chosen language model in place of the tier's, when it names a usable one.
TierChoice apply_llm_override(TierChoice choice, const ModelCatalogue& catalogue,
                              const std::optional<std::string>& model_id);

std::vector<LlmOption> collect_llm_options(const ModelCatalogue& catalogue, uint64_t budget,
                                           const std::optional<std::string>& recommended_id);
void sort_llm_options(std::vector<LlmOption>& options);

Json tier_outcome_json(const TierOutcome& outcome);
Json llm_options_json(const std::vector<LlmOption>& options);

}  // namespace tuvo::models

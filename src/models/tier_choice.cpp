/*
 * Turns a hardware profile and a model catalogue into either one tier to install or one refusal
 * with its figures, and renders both as text and JSON. pick_llm_tier walks the tiers from last to
 * first and takes the first that fits, so "largest" depends on the catalogue listing smaller tiers
 * first. apply_llm_override can then swap the language model of a picked tier and recompute its
 * sizes, without testing the fit again. collect_llm_options judges the usable language models
 * against a budget the caller passes in. Sums of byte sizes saturate instead of wrapping, and no
 * state is kept between calls.
 */
#include "models/tier_choice.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/format.h"

namespace tuvo::models {

namespace {

// Converting a double outside the target's range is undefined behaviour in C++, hence both clamps.
// The upper literal rounds to 2^64 as a double, the first value that no longer fits.
uint64_t truncate_to_u64(double value) {
  if (value <= 0) return 0;
  if (value >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(value);
}

// Tests before adding: a wrapped sum would be small and make a huge model appear to fit.
uint64_t saturating_add(uint64_t a, uint64_t b) {
  return b > std::numeric_limits<uint64_t>::max() - a ? std::numeric_limits<uint64_t>::max() : a + b;
}

// Plain pointers that own nothing.
struct TierModels {
  const ModelEntry* llm = nullptr;
  const ModelEntry* final_pass = nullptr;
  const ModelEntry* stream = nullptr;
};

// Gives a result only when all three models are found and carry the fields used later.
// pick_llm_tier relies on this when it dereferences those optionals without a check.
std::optional<TierModels> resolve_tier(const TierEntry& tier, const ModelCatalogue& catalogue) {
  TierModels models{find_model(catalogue, tier.llm_model_id), find_model(catalogue, tier.stt_final_model_id),
                    find_model(catalogue, tier.stt_stream_model_id)};
  if (models.llm == nullptr || models.final_pass == nullptr || models.stream == nullptr) return std::nullopt;
  if (!models.llm->size_bytes || !models.llm->ollama_tag) return std::nullopt;
  if (!models.final_pass->installed_bytes || !models.stream->installed_bytes) return std::nullopt;
  return models;
}

bool is_usable_llm(const ModelEntry& model) {
  return model.kind == ModelKind::Llm && model.size_bytes.has_value() && model.ollama_tag.has_value();
}

}  // namespace

uint32_t round_gib(uint64_t bytes) {
  // Adding 0.5 before floor turns 15.5 GiB into 16 and 5.4 GiB into 5. The result is compared with
  // whole-number minimums, so a machine reporting slightly under 16 GiB still meets a minimum of
  // 16.
  double gib = std::floor(static_cast<double>(bytes) / static_cast<double>(kGiB) + 0.5);
  return gib >= 4294967295.0 ? std::numeric_limits<uint32_t>::max() : static_cast<uint32_t>(gib);
}

// With 16 GiB of memory, a 12 GiB NVIDIA card gives max(8, 9.6) = 9.6 GiB, while an 8 GiB card
// gives max(8, 6.4) = 8 GiB. The memory of other cards is ignored.
uint64_t memory_budget(const platform::HardwareProfile& profile) {
  uint64_t half = truncate_to_u64(static_cast<double>(profile.ram_bytes) * 0.5);
  if (profile.gpu.kind != platform::GpuKind::Nvidia) return half;
  uint64_t graphics = truncate_to_u64(static_cast<double>(profile.gpu.vram_bytes) * 0.8);
  return std::max(half, graphics);
}

// 10 GB installed asks for 15 GB free. A sum that saturated earlier stays at the maximum, because
// truncate_to_u64 clamps the product.
uint64_t disk_needed_for(uint64_t installed_bytes) {
  return truncate_to_u64(std::ceil(static_cast<double>(installed_bytes) * 1.5));
}

TierOutcome pick_llm_tier(const platform::HardwareProfile& profile, const ModelCatalogue& catalogue) {
  uint32_t ram_gib = round_gib(profile.ram_bytes);
  // Works on the rounded figure, so 5.5 GiB counts as 6 and passes. min_gb keeps its default, the
  // same constant.
  if (ram_gib < kMinRamGb) {
    TierRefusal refusal;
    refusal.kind = RefusalKind::RamTooLow;
    refusal.ram_gb = ram_gib;
    return refusal;
  }
  uint64_t budget = memory_budget(profile);
  bool nvidia = profile.gpu.kind == platform::GpuKind::Nvidia;
  uint32_t vram_gib = nvidia ? round_gib(profile.gpu.vram_bytes) : 0;

  TierRefusal nothing_fits;
  nothing_fits.kind = RefusalKind::DoesNotFit;
  nothing_fits.budget_bytes = budget;
  if (catalogue.llm_tiers.empty() || catalogue.models.empty()) return nothing_fits;

  std::optional<TierRefusal> last_failure;
  // The test runs before the decrement, so the body sees size - 1 down to 0, and the unsigned
  // index is never used after wrapping.
  for (size_t index = catalogue.llm_tiers.size(); index-- > 0;) {
    const TierEntry& tier = catalogue.llm_tiers[index];
    // The first tier is tried whatever its minimums say, as the last resort. Other tiers need
    // enough main memory or, with an NVIDIA card, enough graphics memory; either one will do.
    bool candidate = index == 0 || ram_gib >= tier.min_ram_gb ||
                     (nvidia && tier.min_vram_gb.has_value() && vram_gib >= *tier.min_vram_gb);
    if (!candidate) continue;
    auto models = resolve_tier(tier, catalogue);
    if (!models) {
      // A tier that does not resolve is skipped, but after the first there is nothing left to try.
      // This return takes precedence over a last_failure set by a larger tier.
      if (index == 0) return nothing_fits;
      continue;
    }
    uint64_t llm_size = *models.value().llm->size_bytes;
    uint64_t memory_needed = saturating_add(llm_size, kLlmOverheadBytes);
    // The budget covers the language model plus its overhead; the speech models count towards disk
    // only. An 8 GiB model needs 9 GiB and fails a budget of 8 GiB; an exact match passes.
    if (memory_needed > budget) {
      TierRefusal refusal;
      refusal.kind = RefusalKind::DoesNotFit;
      refusal.memory_needed_bytes = memory_needed;
      refusal.budget_bytes = budget;
      last_failure = refusal;
      continue;
    }
    uint64_t installed = saturating_add(saturating_add(llm_size, *models->final_pass->installed_bytes),
                                        *models->stream->installed_bytes);
    uint64_t disk_needed = disk_needed_for(installed);
    if (profile.free_disk_bytes < disk_needed) {
      TierRefusal refusal;
      refusal.kind = RefusalKind::DiskTooSmall;
      refusal.needed_bytes = disk_needed;
      refusal.available_bytes = profile.free_disk_bytes;
      // Each failure replaces the one before. As index 0 comes last, the refusal finally returned
      // describes the smallest tier, not the largest one tried.
      last_failure = refusal;
      continue;
    }
    // Filled by position, so the order must follow the fields of TierChoice; swapping two strings
    // there would still compile.
    return TierChoice{tier.id,
                      tier.llm_model_id,
                      *models->llm->ollama_tag,
                      tier.stt_final_model_id,
                      tier.stt_stream_model_id,
                      installed,
                      disk_needed,
                      memory_needed};
  }
  return last_failure.value_or(nothing_fits);
}

std::string describe_unsupported(const TierRefusal& refusal) {
  // Decimal gigabytes, unlike the 2^30 units in the warnings of collect_llm_options: 8 GiB reads
  // 8.6 here and 8.0 there.
  auto gb = [](uint64_t bytes) { return static_cast<double>(bytes) / 1e9; };
  switch (refusal.kind) {
    case RefusalKind::RamTooLow:
      return format("This computer has {} GB of memory; Tuvo needs at least {} GB.", refusal.ram_gb, refusal.min_gb);
    case RefusalKind::DiskTooSmall:
      return format("Tuvo needs about {:.1f} GB of free disk space for its models; only {:.1f} GB is free.",
                    gb(refusal.needed_bytes), gb(refusal.available_bytes));
    case RefusalKind::DoesNotFit:
      return format("The smallest language model needs about {:.1f} GB of memory but only {:.1f} GB can be used.",
                    gb(refusal.memory_needed_bytes), gb(refusal.budget_bytes));
  }
  return {};
}

TierChoice apply_llm_override(TierChoice choice, const ModelCatalogue& catalogue,
                              const std::optional<std::string>& model_id) {
  if (!model_id) return choice;
  const ModelEntry* chosen = find_model(catalogue, *model_id);
  // An unknown id, or a model without a size or tag, leaves the tier's own choice in place and
  // reports no error.
  if (chosen == nullptr || !is_usable_llm(*chosen)) return choice;
  const ModelEntry* own = find_model(catalogue, choice.llm_model_id);
  uint64_t own_size = own != nullptr ? own->size_bytes.value_or(0) : 0;
  // What remains after taking off the old language model is the speech models' share. With 10 GB
  // installed, 6 GB of it the old model, 4 GB stays; a new 3 GB model gives 7 GB installed and
  // 10.5 GB of disk needed. The comparison prevents unsigned wrap-around.
  uint64_t speech = choice.installed_bytes > own_size ? choice.installed_bytes - own_size : 0;
  choice.llm_model_id = chosen->id;
  choice.llm_tag = *chosen->ollama_tag;
  choice.installed_bytes = saturating_add(speech, *chosen->size_bytes);
  choice.disk_needed_bytes = disk_needed_for(choice.installed_bytes);
  choice.memory_needed_bytes = saturating_add(*chosen->size_bytes, kLlmOverheadBytes);
  return choice;
}

std::vector<LlmOption> collect_llm_options(const ModelCatalogue& catalogue, uint64_t budget,
                                           const std::optional<std::string>& recommended_id) {
  auto gib = [](uint64_t bytes) { return format("{:.1f} GB", static_cast<double>(bytes) / static_cast<double>(kGiB)); };
  std::vector<LlmOption> options;
  for (const auto& model : catalogue.models) {
    if (!is_usable_llm(model)) continue;
    LlmOption option;
    option.id = model.id;
    option.tag = *model.ollama_tag;
    option.size_bytes = *model.size_bytes;
    option.memory_needed_bytes = saturating_add(option.size_bytes, kLlmOverheadBytes);
    option.recommended = recommended_id.has_value() && *recommended_id == model.id;
    // The same rule as in pick_llm_tier, equality included. A model that does not fit stays in the
    // list with a warning.
    option.fits = budget >= option.memory_needed_bytes;
    if (!option.fits) {
      option.warning = format(
          "This model needs about {} of memory and Tuvo can use about {} on this computer. It may be very slow or "
          "fail to load.",
          gib(option.memory_needed_bytes), gib(budget));
    }
    option.tested = model.status.has_value() && *model.status == "tested";
    options.push_back(std::move(option));
  }
  return options;
}

void sort_llm_options(std::vector<LlmOption>& options) {
  // A stable sort, so models of equal size keep the order they had in the list.
  std::stable_sort(options.begin(), options.end(),
                   [](const LlmOption& a, const LlmOption& b) { return a.size_bytes < b.size_bytes; });
}

Json tier_outcome_json(const TierOutcome& outcome) {
  Json out = Json::object();
  if (const auto* choice = std::get_if<TierChoice>(&outcome)) {
    out["result"] = "tier";
    out["id"] = choice->id;
    out["llm_model_id"] = choice->llm_model_id;
    out["llm_tag"] = choice->llm_tag;
    out["stt_final_model_id"] = choice->stt_final_model_id;
    out["stt_stream_model_id"] = choice->stt_stream_model_id;
    out["installed_bytes"] = choice->installed_bytes;
    out["disk_needed_bytes"] = choice->disk_needed_bytes;
    out["memory_needed_bytes"] = choice->memory_needed_bytes;
    return out;
  }
  const auto& refusal = std::get<TierRefusal>(outcome);
  // Holds only the figures that belong to the refusal's kind, so a reader must look at `kind`
  // before the other keys.
  Json why = Json::object();
  switch (refusal.kind) {
    case RefusalKind::RamTooLow:
      why["kind"] = "ram-too-low";
      why["ram_gb"] = refusal.ram_gb;
      why["min_gb"] = refusal.min_gb;
      break;
    case RefusalKind::DiskTooSmall:
      why["kind"] = "disk-too-small";
      why["needed_bytes"] = refusal.needed_bytes;
      why["available_bytes"] = refusal.available_bytes;
      break;
    case RefusalKind::DoesNotFit:
      why["kind"] = "does-not-fit";
      why["memory_needed_bytes"] = refusal.memory_needed_bytes;
      why["budget_bytes"] = refusal.budget_bytes;
      break;
  }
  out["result"] = "unsupported";
  out["why"] = std::move(why);
  out["reason"] = describe_unsupported(refusal);
  return out;
}

Json llm_options_json(const std::vector<LlmOption>& options) {
  Json out = Json::array();
  for (const auto& option : options) {
    Json item = Json::object();
    item["id"] = option.id;
    item["tag"] = option.tag;
    item["size_bytes"] = option.size_bytes;
    item["memory_needed_bytes"] = option.memory_needed_bytes;
    item["recommended"] = option.recommended;
    item["fits"] = option.fits;
    // The key is present in either case, with null when the model fits.
    item["warning"] = option.warning ? Json(*option.warning) : Json(nullptr);
    item["tested"] = option.tested;
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace tuvo::models

#pragma once
// The token-savings history: running totals of every recorded prompt and its newest entries,
// stored in "savings.json" under the key "savings".

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "shell/app.h"

namespace tuvo::savings {

inline constexpr std::string_view kSavingsFile = "savings.json";
inline constexpr std::string_view kSavingsKey = "savings";
inline constexpr size_t kMaxEntries = 2000;

struct SavingsEntry {
  uint64_t at = 0;  // milliseconds since the Unix epoch
  uint32_t tokens_in = 0;
  uint32_t tokens_out = 0;
  bool operator==(const SavingsEntry&) const = default;
};

struct Savings {
  uint64_t prompts = 0;
  uint64_t total_in = 0;
  uint64_t total_out = 0;
  uint64_t total_saved = 0;
  std::vector<SavingsEntry> entries;  // oldest first
  bool operator==(const Savings&) const = default;
};

// The stored shape (an object, or the array form of the five fields); nothing when any part is
// wrong: one bad entry discards the whole history.
std::optional<Savings> parse_savings(const Json& value);
Json savings_to_json(const Savings& savings);

// Adds one prompt at `at_ms`. The totals saturate at their maximum instead of wrapping; the
// entries keep the newest 2,000.
void record_prompt(Savings& savings, uint32_t tokens_in, uint32_t tokens_out, uint64_t at_ms);

// The wall clock in milliseconds since the epoch; 0 for a clock before it.
uint64_t wall_clock_ms();

Savings load_savings(shell::App& app);
Status save_savings(shell::App& app, const Savings& savings);

// Command bodies.
void savings_record(shell::App& app, shell::Invocation& call);
void get_savings(shell::App& app, shell::Invocation& call);

}  // namespace tuvo::savings

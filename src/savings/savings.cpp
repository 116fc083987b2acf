/*
 * Keeps running totals of prompts and tokens, with a capped list of recent entries, as one stored
 * JSON value. Recording a prompt loads that value, changes it in memory and writes it back whole,
 * under a lock shared through the app's state. Parsing is strict about what is present and lenient
 * about missing totals, and the same parser serves loading and the check handed over when saving.
 */
#include "savings/savings.h"

#include <chrono>
#include <limits>
#include <memory>
#include <mutex>

#include "shell/command_args.h"
#include "store/stored_value.h"

namespace tuvo::savings {
namespace {

std::optional<uint64_t> read_u64(const Json& value) {
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  // A non-negative number can also be held as a signed integer. Negative numbers and floats, even
  // 5.0, are refused.
  if (value.is_number_integer() && value.get<int64_t>() >= 0) return static_cast<uint64_t>(value.get<int64_t>());
  return std::nullopt;
}

std::optional<uint32_t> read_u32(const Json& value) {
  auto wide = read_u64(value);
  // Refused rather than cut down: 4294967296 would otherwise turn into 0.
  if (!wide || *wide > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  return static_cast<uint32_t>(*wide);
}

// A member of an object, or of the array form by position.
const Json* member(const Json& value, std::string_view name, size_t index) {
  if (value.is_object()) {
    auto it = value.find(std::string(name));
    return it == value.end() ? nullptr : &*it;
  }
  return index < value.size() ? &value[index] : nullptr;
}

std::optional<SavingsEntry> parse_entry(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  const Json* at = member(value, "at", 0);
  const Json* in = member(value, "tokens_in", 1);
  const Json* out = member(value, "tokens_out", 2);
  if (at == nullptr || in == nullptr || out == nullptr) return std::nullopt;
  auto at_ms = read_u64(*at);
  auto tokens_in = read_u32(*in);
  auto tokens_out = read_u32(*out);
  if (!at_ms || !tokens_in || !tokens_out) return std::nullopt;
  return SavingsEntry{*at_ms, *tokens_in, *tokens_out};
}

uint64_t saturating_add(uint64_t a, uint64_t b) {
  uint64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return std::numeric_limits<uint64_t>::max();
  return sum;
}

// savings_record reads, changes and saves; one lock keeps a reset from interleaving with it.
struct SavingsLock {
  std::mutex mutex;
};

std::shared_ptr<SavingsLock> savings_lock(shell::App& app) {
  if (auto lock = app.state<SavingsLock>()) return lock;
  app.manage(std::make_shared<SavingsLock>());
  // Read back from the app, so that the caller locks the object the app holds and not merely the
  // one made here.
  return app.state<SavingsLock>();
}

}  // namespace

std::optional<Savings> parse_savings(const Json& value) {
  if (!value.is_object() && !value.is_array()) return std::nullopt;
  Savings out;
  // Both arrays run in the same order, which is also the order of the array form: [prompts,
  // total_in, total_out, total_saved, entries]. Moving a name changes how that form is read.
  uint64_t* totals[] = {&out.prompts, &out.total_in, &out.total_out, &out.total_saved};
  const char* names[] = {"prompts", "total_in", "total_out", "total_saved"};
  for (size_t i = 0; i < 4; ++i) {
    const Json* field = member(value, names[i], i);
    // A missing total keeps its default, but one that is present and malformed rejects the whole
    // value, as does a single bad entry below.
    if (field == nullptr) continue;
    auto number = read_u64(*field);
    if (!number) return std::nullopt;
    *totals[i] = *number;
  }
  if (const Json* entries = member(value, "entries", 4)) {
    if (!entries->is_array()) return std::nullopt;
    out.entries.reserve(entries->size());
    for (const auto& item : *entries) {
      auto entry = parse_entry(item);
      if (!entry) return std::nullopt;
      out.entries.push_back(*entry);
    }
  }
  return out;
}

Json savings_to_json(const Savings& savings) {
  Json entries = Json::array();
  for (const auto& entry : savings.entries) {
    Json item = Json::object();
    item["at"] = entry.at;
    item["tokens_in"] = entry.tokens_in;
    item["tokens_out"] = entry.tokens_out;
    entries.push_back(std::move(item));
  }
  Json out = Json::object();
  out["prompts"] = savings.prompts;
  out["total_in"] = savings.total_in;
  out["total_out"] = savings.total_out;
  out["total_saved"] = savings.total_saved;
  out["entries"] = std::move(entries);
  return out;
}

void record_prompt(Savings& savings, uint32_t tokens_in, uint32_t tokens_out, uint64_t at_ms) {
  // A prompt that grew counts as 0, since the unsigned subtraction would wrap. So total_saved can
  // exceed total_in - total_out: 1200 in and 300 out, then 300 in and 1200 out, save 900 although
  // both totals are 1500.
  uint64_t saved = tokens_in >= tokens_out ? tokens_in - tokens_out : 0;
  savings.prompts = saturating_add(savings.prompts, 1);
  savings.total_in = saturating_add(savings.total_in, tokens_in);
  savings.total_out = saturating_add(savings.total_out, tokens_out);
  savings.total_saved = saturating_add(savings.total_saved, saved);
  savings.entries.push_back({at_ms, tokens_in, tokens_out});
  // Drops the oldest entries from the front; the totals still count them.
  if (savings.entries.size() > kMaxEntries) {
    savings.entries.erase(savings.entries.begin(),
                          savings.entries.begin() + static_cast<std::ptrdiff_t>(savings.entries.size() - kMaxEntries));
  }
}

uint64_t wall_clock_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A clock set before 1970 gives 0 instead of wrapping to a huge time.
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

Savings load_savings(shell::App& app) {
  auto stored = read_stored_value(app, kSavingsFile, kSavingsKey);
  if (!stored) return {};
  // A stored value that does not parse is treated like a missing one: counting starts from an
  // empty Savings.
  return parse_savings(*stored).value_or(Savings{});
}

namespace {

// Takes no lock itself, so callers must hold SavingsLock. savings_record calls this and not
// save_savings because std::mutex cannot be locked twice by one thread.
Status store_savings(shell::App& app, const Savings& savings) {
  return save_stored_value(app, kSavingsFile, kSavingsKey, savings_to_json(savings),
                           [](const Json& value) { return parse_savings(value).has_value(); });
}

}  // namespace

Status save_savings(shell::App& app, const Savings& savings) {
  auto lock = savings_lock(app);
  std::lock_guard guard(lock->mutex);
  return store_savings(app, savings);
}

void savings_record(shell::App& app, shell::Invocation& call) {
  auto tokens_in = shell::arg<uint32_t>(call, "tokensIn");
  if (!tokens_in) return call.responder.reject(tokens_in.error());
  auto tokens_out = shell::arg<uint32_t>(call, "tokensOut");
  if (!tokens_out) return call.responder.reject(tokens_out.error());
  // Taken after the arguments are checked and before the load, so that two calls cannot start from
  // the same totals and lose one prompt. The pointer is declared before the guard and so outlives
  // it.
  auto lock = savings_lock(app);
  std::lock_guard guard(lock->mutex);
  Savings savings = load_savings(app);
  record_prompt(savings, *tokens_in, *tokens_out, wall_clock_ms());
  if (auto saved = store_savings(app, savings); !saved) return call.responder.reject(saved.error());
  call.responder.resolve(savings_to_json(savings));
}

void get_savings(shell::App& app, shell::Invocation& call) {
  call.responder.resolve(savings_to_json(load_savings(app)));
}

}  // namespace tuvo::savings

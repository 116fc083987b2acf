/*
 * Cleans the user's word list and moves it between callers and the app's store. Loading checks the
 * shape of the stored JSON and then normalizes it, so a file edited by hand still comes out clean.
 * Saving writes what it is given, so callers normalize first. A change that builds on the stored
 * list holds the lock from load to save, as append_and_save does.
 */
#include "vocabulary/vocabulary.h"

#include <set>

#include "store/stored_value.h"
#include "store/text.h"

namespace tuvo::vocabulary {
namespace {

// Stored values the reader takes: an array of strings.
std::optional<Words> read_words(const Json& value) {
  if (!value.is_array()) return std::nullopt;
  Words out;
  out.reserve(value.size());
  for (const auto& item : value) {
    if (!item.is_string()) return std::nullopt;
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::u32string clean_entry(std::string_view raw) {
  auto chars = text::decode_utf8(raw);
  std::u32string joined;
  bool pending_space = false;
  for (char32_t c : chars) {
    if (text::is_control(c)) continue;
    if (text::is_white_space(c)) {
      pending_space = !joined.empty();
      continue;
    }
    // The space is written only once another character follows, so a run becomes one space and a
    // trailing run none: "a  b " gives "a b".
    if (pending_space) joined.push_back(U' ');
    pending_space = false;
    joined.push_back(c);
  }
  if (joined.size() > kMaxWordChars) joined.resize(kMaxWordChars);
  // The cut can leave a joining space last: 79 letters, a space and more letters are cut to 80
  // characters and trimmed to 79.
  return std::u32string(text::trim(joined));
}

}  // namespace

Words normalize_words(const Words& words) {
  Words out;
  std::set<std::string> seen;
  for (const auto& raw : words) {
    // Counts kept entries, so empty and repeated ones do not use up the limit.
    if (out.size() >= kMaxWords) break;
    auto entry = clean_entry(raw);
    if (entry.empty()) continue;
    auto utf8 = text::encode_utf8(entry);
    // The set holds lower-cased keys while the list keeps the first spelling: "Tuvo", "tuvo" gives
    // "Tuvo".
    if (!seen.insert(text::to_lower(utf8)).second) continue;
    out.push_back(std::move(utf8));
  }
  return out;
}

Words load_vocabulary(shell::App& app) {
  auto stored = read_stored_value(app, kVocabularyFile, kWordsKey);
  if (!stored) return {};
  auto words = read_words(*stored);
  return words ? normalize_words(*words) : Words{};
}

Status save_vocabulary(shell::App& app, const Words& words) {
  return save_stored_value(app, kVocabularyFile, kWordsKey, Json(words),
                           [](const Json& value) { return read_words(value).has_value(); });
}

std::shared_ptr<VocabularyLock> vocabulary_lock(shell::App& app) {
  if (auto lock = app.state<VocabularyLock>()) return lock;
  app.manage(std::make_shared<VocabularyLock>());  // a racing first use keeps the one added first
  return app.state<VocabularyLock>();
}

Result<Words> append_and_save(shell::App& app, const Words& added) {
  auto lock = vocabulary_lock(app);
  std::lock_guard guard(lock->mutex);
  Words words = load_vocabulary(app);
  words.insert(words.end(), added.begin(), added.end());
  // The added words stand last, so at the limit the stored ones win and the new ones are dropped.
  words = normalize_words(words);
  if (auto saved = save_vocabulary(app, words); !saved) return Err{saved.error()};
  return words;
}

}  // namespace tuvo::vocabulary

#pragma once
// The user's word list, stored in "vocabulary.json" under the key "words" and cleaned before it
// is stored or answered.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shell/app.h"

namespace tuvo::vocabulary {

inline constexpr std::string_view kVocabularyFile = "vocabulary.json";
inline constexpr std::string_view kWordsKey = "words";
inline constexpr size_t kMaxWords = 500;
inline constexpr size_t kMaxWordChars = 80;

using Words = std::vector<std::string>;

// Deletes control characters, collapses white space, keeps 80 characters, drops empty entries
// and later entries equal to an earlier one after lower-casing, and stops at 500 entries.
Words normalize_words(const Words& words);

// The stored list, cleaned; the empty list when the store, the key or any element is wrong.
Words load_vocabulary(shell::App& app);
// Stores the list as given; a failure leaves the file as it was.
Status save_vocabulary(shell::App& app, const Words& words);

// Held around every read-change-write of the list, so an import racing an add or a reset never
// loses either change. Added to the app on first use.
struct VocabularyLock {
  std::mutex mutex;
};
std::shared_ptr<VocabularyLock> vocabulary_lock(shell::App& app);

// Under the lock: reads the stored list, appends `added`, cleans, saves and answers the result.
Result<Words> append_and_save(shell::App& app, const Words& added);

}  // namespace tuvo::vocabulary

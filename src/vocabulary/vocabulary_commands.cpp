/*
 * Answers the page's requests to read, replace, extend, import and export the word list. A command
 * takes its argument from the call, rejects at the first failure and otherwise resolves. The
 * commands that change the list do so under the vocabulary lock and answer with the cleaned list,
 * so the page can show what was really kept.
 */
#include "vocabulary/vocabulary_commands.h"

#include <exception>

#include "shell/command_args.h"
#include "vocabulary/vocabulary.h"
#include "vocabulary/word_file.h"

namespace tuvo::vocabulary {
namespace {

void answer(shell::Invocation& call, const Result<Words>& words) {
  if (!words) return call.responder.reject(words.error());
  call.responder.resolve(Json(*words));
}

}  // namespace

void get_vocabulary(shell::App& app, shell::Invocation& call) {
  call.responder.resolve(Json(load_vocabulary(app)));
}

void set_vocabulary(shell::App& app, shell::Invocation& call) {
  auto words = shell::arg<Words>(call, "words");
  if (!words) return call.responder.reject(words.error());
  // Cleaning needs only the argument, so it runs before the lock is taken; it must come before the
  // save, which stores the list as given.
  auto cleaned = normalize_words(*words);
  auto lock = vocabulary_lock(app);
  // Nothing is read here, yet the lock is needed: a replacement landing between another command's
  // load and save would be overwritten.
  std::lock_guard guard(lock->mutex);
  if (auto saved = save_vocabulary(app, cleaned); !saved) return call.responder.reject(saved.error());
  call.responder.resolve(Json(cleaned));
}

void add_vocabulary(shell::App& app, shell::Invocation& call) {
  auto word = shell::arg<std::string>(call, "word");
  if (!word) return call.responder.reject(word.error());
  answer(call, append_and_save(app, {*word}));
}

void vocabulary_import(shell::App& app, shell::Invocation& call) {
  auto path = shell::arg<std::string>(call, "path");
  if (!path) return call.responder.reject(path.error());
  Result<std::string> content = fail(std::string(kCannotRead));
  // An exception becomes an ordinary rejection, so the page still gets its answer.
  try {
    content = read_word_file(*path);
  } catch (const std::exception&) {
    content = fail(std::string(kCannotRead));
  }
  if (!content) return call.responder.reject(content.error());
  // The file has been read by now, so a slow disk does not keep the lock from other changes.
  answer(call, append_and_save(app, split_word_lines(*content)));
}

void vocabulary_export(shell::App& app, shell::Invocation& call) {
  auto path = shell::arg<std::string>(call, "path");
  if (!path) return call.responder.reject(path.error());
  Status written = fail(std::string(kCannotSave));
  try {
    written = write_word_file(*path, words_file_text(load_vocabulary(app)));
  } catch (const std::exception&) {
    written = fail(std::string(kCannotSave));
  }
  if (!written) return call.responder.reject(written.error());
  call.responder.resolve(nullptr);
}

}  // namespace tuvo::vocabulary

#pragma once
// Libraries opened on first use: kept for the life of the process and out of its global symbol
// scope, so that what they bring in does not slow the lookups of every library loaded later.

#include <string>

#include "base/result.h"

namespace tuvo::platform {

// Opens the library (a file name searched as the dynamic loader does, or a path) with every
// entry point bound at once; `what` names it in the failure ("the HTTP library").
Result<void*> open_shared_library(const std::string& name, const std::string& what);

// Where one of the program's own libraries (a file name) is: its full path in the first folder of
// the executable's run path that holds it (the build tree's, or the installed package's
// lib/tuvo), else its name alone. The full path matters: a bare name is looked for along the
// calling object's run path, and under a sanitizer the caller is the sanitizer's library.
std::string find_program_library(const std::string& file_name);

// Opens one of the program's own libraries where find_program_library finds it.
Result<void*> open_program_library(const std::string& file_name, const std::string& what);

// Binds entry points whose names share a prefix ("curl_") to their places in a table, and keeps
// the first name the library (`what`, as in "the HTTP library") lacks.
class EntryBinder {
 public:
  EntryBinder(void* library, std::string prefix, std::string what)
      : library_(library), prefix_(std::move(prefix)), what_(std::move(what)) {}

  template <class Fn>
  void operator()(const char* name, Fn*& entry) {
    entry = reinterpret_cast<Fn*>(find(name));
  }

  // The first missing entry point with its prefix; empty when every one was found.
  [[nodiscard]] const std::string& missing() const { return missing_; }
  // Fails with "<what> lacks <entry>" when an entry point was missing.
  [[nodiscard]] Status bound() const;

 private:
  void* find(const char* name);

  void* library_;
  std::string prefix_;
  std::string what_;
  std::string missing_;
};

// The table `load` makes, made on the first call (once per process, thread-safe) and kept: every
// call answers what the first one found.
template <class Table>
Result<const Table*> load_once(Result<Table> (*load)()) {
  static const Result<Table> loaded = load();
  if (!loaded) return Err{loaded.error()};
  return &*loaded;
}

}  // namespace tuvo::platform

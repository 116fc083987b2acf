#pragma once
// Libraries opened on first use: kept for the life of the process and out of its global symbol
// scope, so that what they bring in does not slow the lookups of every library loaded later.

#include <string>

#include "base/result.h"

namespace tuvo::platform {

// Opens the library (a file name searched as the dynamic loader does, or a path) with every
// entry point bound at once; `what` names it in the failure ("the HTTP library").
Result<void*> open_shared_library(const std::string& name, const std::string& what);

// The library's entry point `name`; null when it lacks it, and then the name is kept in
// `missing` unless an earlier one is there already.
void* find_entry(void* library, const std::string& name, std::string& missing);

// Binds `entry` to the entry point `name`, as find_entry finds it.
template <class Fn>
void bind_entry(void* library, const std::string& name, Fn*& entry, std::string& missing) {
  entry = reinterpret_cast<Fn*>(find_entry(library, name, missing));
}

}  // namespace tuvo::platform

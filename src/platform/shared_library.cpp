#include "platform/shared_library.h"

#include <dlfcn.h>

#include "base/format.h"

namespace tuvo::platform {

Result<void*> open_shared_library(const std::string& name, const std::string& what) {
  void* library = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = dlerror();
    return fail(format("{} could not be loaded: {}", what, why != nullptr ? why : name));
  }
  return library;
}

void* EntryBinder::find(const char* name) {
  const std::string full = prefix_ + name;
  void* entry = dlsym(library_, full.c_str());
  if (entry == nullptr && missing_.empty()) missing_ = full;
  return entry;
}

Status EntryBinder::bound() const {
  if (missing_.empty()) return {};
  return fail(format("{} lacks {}", what_, missing_));
}

}  // namespace tuvo::platform

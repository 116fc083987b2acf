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

void* find_entry(void* library, const std::string& name, std::string& missing) {
  void* entry = dlsym(library, name.c_str());
  if (entry == nullptr && missing.empty()) missing = name;
  return entry;
}

}  // namespace tuvo::platform

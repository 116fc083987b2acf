/*
 * Opens shared libraries with dlopen and looks up their entry points with dlsym. A program
 * library's file name is first matched against the loader's search folders, then opened by the
 * path found. EntryBinder's lookups must all be done before bound() can judge the table.
 */
#include "platform/shared_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstddef>
#include <vector>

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

namespace {

// The folders the dynamic loader searches for the executable's own libraries, in its order: its
// run path (with $ORIGIN expanded), LD_LIBRARY_PATH, the system's.
std::vector<std::string> program_search_path() {
  void* program = dlopen(nullptr, RTLD_NOW);
  Dl_serinfo size{};
  if (program == nullptr || dlinfo(program, RTLD_DI_SERINFOSIZE, &size) != 0) return {};
  // Rounded up, in units aligned for the struct: with 32-byte units, 100 bytes give 3 + 1 = 4
  // units.
  std::vector<std::max_align_t> buffer(size.dls_size / sizeof(std::max_align_t) + 1);
  auto* info = reinterpret_cast<Dl_serinfo*>(buffer.data());
  // The buffer's own header needs its size and count set first, as RTLD_DI_SERINFO relies on them.
  if (dlinfo(program, RTLD_DI_SERINFOSIZE, info) != 0 || dlinfo(program, RTLD_DI_SERINFO, info) != 0) return {};
  std::vector<std::string> folders;
  for (unsigned i = 0; i < info->dls_cnt; ++i) folders.emplace_back(info->dls_serpath[i].dls_name);
  return folders;
}

}  // namespace

std::string find_program_library(const std::string& file_name) {
  for (std::string path : program_search_path()) {
    path += '/';
    path += file_name;
    if (::access(path.c_str(), F_OK) == 0) return path;
  }
  // Also reached when the folder list could not be read; dlopen then searches by name.
  return file_name;
}

Result<void*> open_program_library(const std::string& file_name, const std::string& what) {
  return open_shared_library(find_program_library(file_name), what);
}

void* EntryBinder::find(const char* name) {
  const std::string full = prefix_ + name;
  void* entry = dlsym(library_, full.c_str());
  // Later misses still return null but leave the first name in place.
  if (entry == nullptr && missing_.empty()) missing_ = full;
  return entry;
}

Status EntryBinder::bound() const {
  if (missing_.empty()) return {};
  return fail(format("{} lacks {}", what_, missing_));
}

}  // namespace tuvo::platform

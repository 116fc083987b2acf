#pragma once
// The door between the executable and the window system module (GTK 3 + WebKitGTK): the module
// holds everything that links those libraries, so only the process that opens windows maps them.
// Both sides are built from the same tree, so C++ objects cross the door; the version below
// catches a module left over from another build.

#include <cstddef>

namespace tuvo::shell {

class Backend;

// The module's file name, found along the executable's run path.
inline constexpr const char* kGtkModuleFile = "libtuvo-gtk.so";
inline constexpr const char* kGtkModuleEntry = "tuvo_gtk_module_open";
inline constexpr int kGtkModuleVersion = 1;

// What the executable lends the module: the module has its own copy of the framework's code, so
// its log lines travel back to the executable's logger, which the log plugin set up.
struct GtkModuleHost {
  int version = kGtkModuleVersion;
  void (*write_log)(int level, const char* target, size_t target_size, const char* message,
                    size_t message_size) = nullptr;
};

// The module's one entry point: a new backend, owned by the caller (nullptr when `host` is of
// another version).
using GtkModuleOpen = Backend* (*)(const GtkModuleHost* host);

}  // namespace tuvo::shell

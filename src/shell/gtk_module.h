#pragma once
// The door between the executable and the window system module (GTK 3 + WebKitGTK): the module
// holds everything that links those libraries, so only the process that opens windows maps them.
// C++ objects (backends with their vtables, std types) cross the door, so a module is opened only
// when it was built with the executable: both carry this build's identifier, and the executable
// compares them before it makes anything of the module.

#include <cstddef>

namespace tuvo::shell {

class Backend;

// The module's file name, found along the executable's run path.
inline constexpr const char* kGtkModuleFile = "libtuvo-gtk.so";
inline constexpr const char* kGtkModuleEntry = "tuvo_gtk_module_open";
inline constexpr const char* kGtkModuleBuildIdEntry = "tuvo_gtk_module_build_id";

// This build's identifier (build_id.cmake): a hash of the sources and of how they are compiled,
// so two builds share it exactly when their objects can cross the door.
extern const char kBuildId[];

// What the executable lends the module: the module has its own copy of the framework's code, so
// its log lines travel back to the executable's logger, which the log plugin set up.
struct GtkModuleHost {
  void (*write_log)(int level, const char* target, size_t target_size, const char* message,
                    size_t message_size) = nullptr;
};

// The build identifier the module was compiled with; plain C, so it is safe to ask of a module
// from any build.
using GtkModuleBuildId = const char* (*)();
// The module's entry point: a new backend, owned by the caller (nullptr without a host).
using GtkModuleOpen = Backend* (*)(const GtkModuleHost* host);

}  // namespace tuvo::shell

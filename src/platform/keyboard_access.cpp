#include "platform/keyboard_access.h"

#include <dlfcn.h>

#include <memory>

namespace tuvo::platform {
namespace {

// The X library is loaded on demand so that this folder does not link against X11; the
// display server is the only thing that can answer the question anyway.
struct XLibrary {
  using OpenDisplay = void* (*)(const char*);
  using CloseDisplay = int (*)(void*);
  using QueryExtension = int (*)(void*, const char*, int*, int*, int*);

  void* handle = nullptr;
  OpenDisplay open_display = nullptr;
  CloseDisplay close_display = nullptr;
  QueryExtension query_extension = nullptr;

  XLibrary() {
    handle = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return;
    open_display = reinterpret_cast<OpenDisplay>(dlsym(handle, "XOpenDisplay"));
    close_display = reinterpret_cast<CloseDisplay>(dlsym(handle, "XCloseDisplay"));
    query_extension = reinterpret_cast<QueryExtension>(dlsym(handle, "XQueryExtension"));
  }
  XLibrary(const XLibrary&) = delete;
  XLibrary& operator=(const XLibrary&) = delete;
  ~XLibrary() {
    if (handle != nullptr) dlclose(handle);
  }

  [[nodiscard]] bool usable() const {
    return open_display != nullptr && close_display != nullptr && query_extension != nullptr;
  }
};

}  // namespace

bool probe_keyboard_access() {
  static const XLibrary xlib;
  if (!xlib.usable()) return false;
  void* display = xlib.open_display(nullptr);
  if (display == nullptr) return false;
  int opcode = 0;
  int event = 0;
  int error = 0;
  bool has_xtest = xlib.query_extension(display, "XTEST", &opcode, &event, &error) != 0;
  xlib.close_display(display);
  return has_xtest;
}

}  // namespace tuvo::platform

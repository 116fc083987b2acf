#pragma once
// Owning pointers to memory GLib hands out.

#include <glib.h>

#include <memory>

namespace tuvo::shell::gtk {

struct GFreeDeleter {
  void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

}  // namespace tuvo::shell::gtk

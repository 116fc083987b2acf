/*
 * Hands a function to the main loop as a one-shot GLib source, which owns a heap copy until GLib
 * frees it.
 */
#include "shell/gtk/main_context.h"

#include <glib.h>

#include <exception>

#include "shell/log.h"

namespace tuvo::shell::gtk {
namespace {

using Task = std::function<void()>;

gboolean run_task(gpointer data) {
  try {
    (*static_cast<Task*>(data))();
  } catch (const std::exception& e) {
    log::error("shell", "a main-thread task failed: {}", e.what());
  }
  return G_SOURCE_REMOVE;
}

void free_task(gpointer data) {
  delete static_cast<Task*>(data);
}

}  // namespace

void post_to_main(std::function<void()> fn) {
  // Default priority runs these ahead of ordinary idle work and GTK's redraws.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new Task(std::move(fn)), free_task);
}

bool on_main_thread() {
  // Ownership lasts only while a thread has the context acquired, so the main thread too gets
  // false before its loop has acquired it.
  return g_main_context_is_owner(g_main_context_default()) != FALSE;
}

}  // namespace tuvo::shell::gtk

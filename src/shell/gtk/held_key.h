#pragma once
// The web view takes a key press for an automatic repeat when it saw that key go down and has
// seen no key come up since. A key released over another window (its press hid this one, or
// the focus moved while it was held) would make its next press here look like a repeat, and
// pages ignore repeats. `HeldKey` follows the key the view holds down and gives it the release
// it missed once the window has lost the keyboard.

#include <gtk/gtk.h>

#include <cstdint>
#include <memory>

namespace tuvo::shell::gtk {

class HeldKey {
 public:
  explicit HeldKey(GtkWidget* view);
  HeldKey(const HeldKey&) = delete;
  HeldKey& operator=(const HeldKey&) = delete;
  ~HeldKey();

  // Tells the view that the key it holds down has come up; nothing when it holds none.
  void release();

 private:
  static gboolean on_press(GtkWidget*, GdkEventKey* event, gpointer self);
  static gboolean on_release(GtkWidget*, GdkEventKey* event, gpointer self);

  struct EventFree {
    void operator()(GdkEvent* event) const { gdk_event_free(event); }
  };

  GtkWidget* view_;
  std::unique_ptr<GdkEvent, EventFree> held_;
  // The last press seen: the view hands a press the page did not handle back to the window,
  // and that second delivery is not a new press.
  uint32_t last_press_time_ = 0;
  uint16_t last_press_code_ = 0;
};

}  // namespace tuvo::shell::gtk

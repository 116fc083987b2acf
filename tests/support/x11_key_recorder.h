#pragma once
// A plain X11 window that takes the input focus and records the key events it receives, on a
// display connection and thread of its own. Xlib's own XLookupString turns them into text, so
// the tests do not read keys with the code they test.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tuvo::test {

class KeyRecorder {
 public:
  struct Key {
    bool press = true;
    unsigned keycode = 0;
    unsigned state = 0;
    std::string text;
    std::chrono::steady_clock::time_point at;
  };

  // Nothing without a display.
  static std::unique_ptr<KeyRecorder> open() {
    static const bool threads = XInitThreads() != 0;
    (void)threads;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return nullptr;
    return std::unique_ptr<KeyRecorder>(new KeyRecorder(display));
  }

  KeyRecorder(const KeyRecorder&) = delete;
  KeyRecorder& operator=(const KeyRecorder&) = delete;
  ~KeyRecorder() {
    uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
    thread_.join();
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
    ::close(wake_);
  }

  // Every key event so far.
  std::vector<Key> keys() {
    std::lock_guard lock(mutex_);
    return keys_;
  }
  // The text of the key presses so far.
  std::string typed() {
    std::lock_guard lock(mutex_);
    std::string out;
    for (const auto& key : keys_) {
      if (key.press) out += key.text;
    }
    return out;
  }
  size_t presses() {
    std::lock_guard lock(mutex_);
    size_t count = 0;
    for (const auto& key : keys_) count += key.press ? 1 : 0;
    return count;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    keys_.clear();
  }

  // Waits until `done` holds for the recorded keys, at most `limit`.
  bool wait_until(const std::function<bool(const std::vector<Key>&)>& done, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return done(keys_); });
  }
  bool wait_for_text(const std::string& text, std::chrono::milliseconds limit) {
    return wait_until(
        [&](const std::vector<Key>& keys) {
          std::string out;
          for (const auto& key : keys) {
            if (key.press) out += key.text;
          }
          return out == text;
        },
        limit);
  }
  // Called on the recorder's thread for each key press as it arrives.
  void on_press(std::function<void(const Key&)> callback) {
    std::lock_guard lock(mutex_);
    on_press_ = std::move(callback);
  }

 private:
  explicit KeyRecorder(Display* display) : display_(display), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 200, 100, 0, 0, 0);
    XSelectInput(display_, window_, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
    XMapWindow(display_, window_);
    XEvent event;
    do XNextEvent(display_, &event);
    while (event.type != MapNotify);
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    XSync(display_, False);
    thread_ = std::thread([this] { loop(); });
  }

  void loop() {
    for (;;) {
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type != KeyPress && event.type != KeyRelease) continue;
        Key key{.press = event.type == KeyPress,
                .keycode = event.xkey.keycode,
                .state = event.xkey.state,
                .at = std::chrono::steady_clock::now()};
        char text[8] = {};
        KeySym keysym = 0;
        int length = XLookupString(&event.xkey, text, sizeof text - 1, &keysym, nullptr);
        key.text.assign(text, static_cast<size_t>(length > 0 ? length : 0));
        std::function<void(const Key&)> callback;
        {
          std::lock_guard lock(mutex_);
          keys_.push_back(key);
          if (key.press) callback = on_press_;
        }
        changed_.notify_all();
        if (callback) callback(key);
      }
      pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if ((fds[1].revents & POLLIN) != 0) return;
    }
  }

  Display* display_;
  Window window_ = 0;
  int wake_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Key> keys_;
  std::function<void(const Key&)> on_press_;
};

}  // namespace tuvo::test

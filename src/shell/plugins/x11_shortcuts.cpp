// Global shortcuts on X11: passive key grabs on the root window, from a connection and thread of
// our own.

#include <poll.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "base/format.h"
#include "platform/doorbell.h"
#include "platform/x11_keyboard.h"
#include "shell/log.h"
#include "shell/plugins/global_shortcut.h"
#include "shell/plugins/x11_keys.h"

namespace tuvo::shell {
namespace {

constexpr std::string_view kLogTarget = "shell::global_shortcut";

using platform::x11::Reply;

// One shortcut held on the X server. The keycode and modifiers are those sent with the grab, so
// the same values can release it even if the keyboard map changes later.
struct Grab {
  Shortcut shortcut;
  xcb_keycode_t keycode = 0;
  uint16_t modifiers = 0;
  std::function<void()> on_press;
  bool down = false;
  // Server time of the last release, cleared by the next matching press; on_key compares it with
  // that press to tell auto-repeat from a new stroke.
  std::optional<xcb_timestamp_t> released_at;
};

// Callers on other threads hand their request over as a queued task, ring the doorbell and block
// until the loop has run it. The loop thread also calls on_press, so a handler must not call grab
// or ungrab directly: it would wait for a task that only its own thread can run.
class X11ShortcutBackend final : public ShortcutBackend {
 public:
  X11ShortcutBackend() = default;
  X11ShortcutBackend(const X11ShortcutBackend&) = delete;
  X11ShortcutBackend& operator=(const X11ShortcutBackend&) = delete;

  // The loop's poll has no timeout, so the flag alone would not end it; the doorbell makes it
  // look. The join also waits for an on_press handler that is still running. The mutex must be
  // free by then, since the loop takes it on its way out.
  ~X11ShortcutBackend() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake();
    if (thread_.joinable()) thread_.join();
  }

  Status grab(const Shortcut& shortcut, std::function<void()> on_press) override {
    return run_on_thread(
        [this, shortcut, on_press = std::move(on_press)]() mutable { return do_grab(shortcut, std::move(on_press)); });
  }

  Status ungrab(const Shortcut& shortcut) override {
    return run_on_thread([this, shortcut] { return do_ungrab(shortcut); });
  }

 private:
  // Every X request happens on the grab thread; callers wait for its answer.
  Status run_on_thread(std::function<Status()> work) {
    // std::function needs something copyable and a packaged_task can only be moved, so the queue
    // entry holds it through a shared_ptr.
    auto task = std::make_shared<std::packaged_task<Status()>>(std::move(work));
    auto answer = task->get_future();
    {
      std::lock_guard lock(mutex_);
      // Also true after the loop ended on a lost connection, so later calls get an error instead
      // of waiting on a queue nobody reads.
      if (stopping_) return fail("the shortcut service has stopped");
      // The first request opens the display and starts the thread. Holding the mutex keeps two
      // first callers from both doing so. After a failed connect no thread exists, and the next
      // request tries again.
      if (!thread_.joinable()) {
        if (auto opened = connect(); !opened) return opened;
        thread_ = std::thread([this] { loop(); });
      }
      pending_.emplace_back([task] { (*task)(); });
    }
    wake();
    // Waits with the mutex released, as the loop needs it to fetch the task.
    return answer.get();
  }

  void wake() const { wake_.ring(); }

  Status connect() {
    if (wake_.fd() < 0) return fail("cannot create an event descriptor");
    auto opened = platform::x11::Connection::open();
    if (!opened) return Err{opened.error()};
    display_.emplace(std::move(*opened));
    connection_ = display_->get();
    root_ = display_->root();
    keyboard_ = platform::x11::KeyboardMap::read(connection_);
    return {};
  }

  // Control and Shift have fixed bits in X, while Alt and Super sit on whichever modifier the
  // keyboard map assigns, so those two are read from the map.
  [[nodiscard]] uint16_t modifiers_of(const Shortcut& shortcut) const {
    uint16_t mods = 0;
    if ((shortcut.modifiers & Shortcut::Control) != 0) mods |= XCB_MOD_MASK_CONTROL;
    if ((shortcut.modifiers & Shortcut::Shift) != 0) mods |= XCB_MOD_MASK_SHIFT;
    if ((shortcut.modifiers & Shortcut::Alt) != 0) mods |= keyboard_.masks().alt;
    if ((shortcut.modifiers & Shortcut::Super) != 0) mods |= keyboard_.masks().super;
    return mods;
  }

  // X matches a key grab against the exact modifier state, so a grab without the bit of an active
  // lock key would not fire. Each shortcut is therefore grabbed once per variant, four times in
  // all.
  [[nodiscard]] std::array<uint16_t, 4> lock_variants() const { return keyboard_.lock_variants(); }

  Status do_grab(const Shortcut& shortcut, std::function<void()> on_press) {
    if (xcb_connection_has_error(connection_) != 0) return fail("the X display connection was lost");
    for (const auto& grab : grabs_) {
      if (grab.shortcut == shortcut) return fail(format("'{}' is already grabbed", shortcut.text));
    }
    auto keysym = keysym_for_key(shortcut.key);
    if (!keysym) return fail(format("the key '{}' has no X key symbol", shortcut.key));
    auto keycode = keyboard_.keycode_for(*keysym);
    if (!keycode) return fail(format("the key '{}' is not on this keyboard", shortcut.key));
    const uint16_t mods = modifiers_of(shortcut);

    // All the requests go out before the first answer is awaited, which saves a round trip for
    // each variant.
    std::vector<xcb_void_cookie_t> cookies;
    for (uint16_t extra : lock_variants()) {
      cookies.push_back(xcb_grab_key_checked(connection_, 0, root_, static_cast<uint16_t>(mods | extra), *keycode,
                                             XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    }
    std::optional<uint8_t> error_code;
    // Goes on past the first error so that the answer to each checked request is collected; only
    // the first code is reported.
    for (auto cookie : cookies) {
      Reply<xcb_generic_error_t> error(xcb_request_check(connection_, cookie));
      if (error && !error_code) error_code = error->error_code;
    }
    if (error_code) {
      // Leave nothing half grabbed; ungrabbing a grab we do not hold is harmless.
      for (uint16_t extra : lock_variants()) {
        xcb_ungrab_key(connection_, *keycode, root_, static_cast<uint16_t>(mods | extra));
      }
      xcb_flush(connection_);
      // BadAccess is the server's answer when another client already holds the same key and
      // modifiers.
      if (*error_code == platform::x11::kBadAccess)
        return fail(format("{} is already taken by another program", shortcut.text));
      return fail(format("the X server refused to grab {} (error {})", shortcut.text, *error_code));
    }
    // Reached only when all the variants were granted, so an entry in grabs_ stands for a complete
    // grab.
    grabs_.push_back(Grab{shortcut, *keycode, mods, std::move(on_press), false, std::nullopt});
    return {};
  }

  Status do_ungrab(const Shortcut& shortcut) {
    auto it = std::find_if(grabs_.begin(), grabs_.end(), [&](const Grab& g) { return g.shortcut == shortcut; });
    if (it == grabs_.end()) return fail(format("'{}' is not grabbed", shortcut.text));
    std::vector<xcb_void_cookie_t> cookies;
    for (uint16_t extra : lock_variants()) {
      cookies.push_back(
          xcb_ungrab_key_checked(connection_, it->keycode, root_, static_cast<uint16_t>(it->modifiers | extra)));
    }
    grabs_.erase(it);
    // Waits until the server has handled the requests; an error here does not change the result,
    // as the entry is already gone.
    for (auto cookie : cookies) Reply<xcb_generic_error_t>(xcb_request_check(connection_, cookie));
    return {};
  }

  // Masking the state drops bits such as the locks before the comparison. A release is matched by
  // keycode alone, because the modifiers may go up first: with Ctrl+Y, letting go of Ctrl before Y
  // gives a release without the Control bit. The search does not stop at a match, since several
  // shortcuts can share a keycode.
  void on_key(bool press, xcb_keycode_t keycode, uint16_t state, xcb_timestamp_t time) {
    const uint16_t mods = state & keyboard_.masks().relevant();
    for (auto& grab : grabs_) {
      if (grab.keycode != keycode) continue;
      if (!press) {
        grab.down = false;
        grab.released_at = time;
        continue;
      }
      if (grab.modifiers != mods) continue;
      // Auto-repeat sends a release and a press with the same time: the key never went up.
      const bool repeat = grab.down || (grab.released_at && time - *grab.released_at <= 1);
      // Updated on repeats too. A release and a press both at 5000 differ by 0 and stay silent; a
      // press at 5200 after a release at 5030 differs by 170 and fires. The subtraction is
      // unsigned, so it still holds when the server's clock wraps.
      grab.down = true;
      grab.released_at.reset();
      if (!repeat && grab.on_press) grab.on_press();
    }
  }

  void handle_events() {
    while (xcb_generic_event_t* raw = xcb_poll_for_event(connection_)) {
      Reply<xcb_generic_event_t> event(raw);
      // The top bit only marks events sent by another client through SendEvent; it is not part of
      // the type.
      const uint8_t type = event->response_type & 0x7f;
      if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
        // Press and release events have the same layout in XCB, so one cast serves both.
        auto* key = reinterpret_cast<xcb_key_press_event_t*>(event.get());
        on_key(type == XCB_KEY_PRESS, key->detail, key->state, key->time);
      } else if (type == XCB_MAPPING_NOTIFY) {
        // Keycodes of existing grabs stay; new grabs use the new map.
        keyboard_ = platform::x11::KeyboardMap::read(connection_);
      }
    }
  }

  void loop() {
    const int x_fd = xcb_get_file_descriptor(connection_);
    while (true) {
      std::deque<std::function<void()>> work;
      {
        std::lock_guard lock(mutex_);
        if (stopping_) break;
        // Taking the whole queue lets the tasks run without the mutex, so other threads can queue
        // more meanwhile.
        work.swap(pending_);
      }
      for (auto& item : work) item();
      xcb_flush(connection_);
      // Must come after the tasks and before the poll. Waiting for a reply can pull events off the
      // socket into XCB's own queue, where poll would not see them.
      handle_events();
      if (xcb_connection_has_error(connection_) != 0) {
        log::error(kLogTarget, "the X display connection was lost; global shortcuts stop");
        break;
      }
      std::array<pollfd, 2> fds{{{x_fd, POLLIN, 0}, {wake_.fd(), POLLIN, 0}}};
      if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
      // The bell is cleared before the queue is read again, so work added after this point rings
      // anew and no wake-up is lost.
      if ((fds[1].revents & POLLIN) != 0) wake_.take();
    }
    // Answer whatever still waits, so no caller blocks forever.
    std::deque<std::function<void()>> left;
    {
      std::lock_guard lock(mutex_);
      // Set under the same lock as the swap, so no request can slip into the queue after its last
      // reading.
      stopping_ = true;
      left.swap(pending_);
    }
    // Runs before the grabs are released, so a grab that a leftover task still makes is released
    // as well.
    for (auto& item : left) item();
    for (const auto& grab : grabs_) {
      for (uint16_t extra : lock_variants()) {
        xcb_ungrab_key(connection_, grab.keycode, root_, static_cast<uint16_t>(grab.modifiers | extra));
      }
    }
    grabs_.clear();
    xcb_flush(connection_);
  }

  platform::Doorbell wake_;
  std::mutex mutex_;  // guards pending_, stopping_ and the start of the thread
  std::deque<std::function<void()>> pending_;
  bool stopping_ = false;
  std::thread thread_;

  // Owned by the grab thread once it runs.
  std::optional<platform::x11::Connection> display_;
  // Borrowed from display_, and valid only while that holds the connection.
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = 0;
  platform::x11::KeyboardMap keyboard_;
  std::vector<Grab> grabs_;
};

}  // namespace

std::unique_ptr<ShortcutBackend> make_x11_shortcut_backend() {
  return std::make_unique<X11ShortcutBackend>();
}

}  // namespace tuvo::shell

// Global shortcuts on X11: passive key grabs on the root window, from a connection and thread of
// our own. Plain xcb keeps Xlib's process-wide error handlers out of it: a grab that another
// client holds comes back as an error value of a checked request.

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <X11/keysym.h>

#include <array>
#include <cstdlib>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "base/format.h"
#include "shell/log.h"
#include "shell/plugins/global_shortcut.h"
#include "shell/plugins/x11_keys.h"

namespace tuvo::shell {
namespace {

constexpr std::string_view kLogTarget = "shell::global_shortcut";
constexpr uint8_t kBadAccess = 10;

template <class T>
struct FreeDeleter {
  void operator()(T* p) const { std::free(p); }  // NOLINT(cppcoreguidelines-no-malloc)
};
template <class T>
using XcbReply = std::unique_ptr<T, FreeDeleter<T>>;

struct Grab {
  Shortcut shortcut;
  xcb_keycode_t keycode = 0;
  uint16_t modifiers = 0;
  std::function<void()> on_press;
  bool down = false;
  std::optional<xcb_timestamp_t> released_at;
};

// What the keyboard's modifier map says about the modifiers a shortcut names and the lock keys
// a grab must ignore.
struct ModifierMasks {
  uint16_t alt = XCB_MOD_MASK_1;
  uint16_t super = XCB_MOD_MASK_4;
  uint16_t num_lock = XCB_MOD_MASK_2;
  [[nodiscard]] uint16_t relevant() const { return XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | alt | super; }
};

class X11ShortcutBackend final : public ShortcutBackend {
 public:
  X11ShortcutBackend() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  X11ShortcutBackend(const X11ShortcutBackend&) = delete;
  X11ShortcutBackend& operator=(const X11ShortcutBackend&) = delete;

  ~X11ShortcutBackend() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake();
    if (thread_.joinable()) thread_.join();
    if (connection_ != nullptr) xcb_disconnect(connection_);
    if (wake_ >= 0) ::close(wake_);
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
    auto task = std::make_shared<std::packaged_task<Status()>>(std::move(work));
    auto answer = task->get_future();
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return fail("the shortcut service has stopped");
      if (!thread_.joinable()) {
        if (auto opened = connect(); !opened) return opened;
        thread_ = std::thread([this] { loop(); });
      }
      pending_.emplace_back([task] { (*task)(); });
    }
    wake();
    return answer.get();
  }

  void wake() const {
    uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
  }

  Status connect() {
    if (wake_ < 0) return fail("cannot create an event descriptor");
    int screen_number = 0;
    connection_ = xcb_connect(nullptr, &screen_number);
    if (connection_ == nullptr || xcb_connection_has_error(connection_) != 0) {
      if (connection_ != nullptr) xcb_disconnect(connection_);
      connection_ = nullptr;
      return fail("cannot open the X display");
    }
    auto iter = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    for (int i = 0; i < screen_number && iter.rem > 0; ++i) xcb_screen_next(&iter);
    if (iter.rem == 0) {
      xcb_disconnect(connection_);
      connection_ = nullptr;
      return fail("the X display has no screen");
    }
    root_ = iter.data->root;
    read_keyboard();
    return {};
  }

  void read_keyboard() {
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    min_keycode_ = setup->min_keycode;
    const uint8_t count = static_cast<uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    XcbReply<xcb_get_keyboard_mapping_reply_t> mapping(xcb_get_keyboard_mapping_reply(
        connection_, xcb_get_keyboard_mapping(connection_, min_keycode_, count), nullptr));
    keysyms_.clear();
    if (mapping) {
      per_keycode_ = mapping->keysyms_per_keycode;
      const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping.get());
      keysyms_.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(mapping.get()));
    }
    XcbReply<xcb_get_modifier_mapping_reply_t> modmap(
        xcb_get_modifier_mapping_reply(connection_, xcb_get_modifier_mapping(connection_), nullptr));
    if (!modmap) return;
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(modmap.get());
    const int per_modifier = modmap->keycodes_per_modifier;
    auto mask_of = [&](uint32_t keysym) -> std::optional<uint16_t> {
      auto keycode = keycode_for(keysym);
      if (!keycode) return std::nullopt;
      for (int modifier = 3; modifier < 8; ++modifier) {  // Mod1 .. Mod5
        for (int i = 0; i < per_modifier; ++i) {
          if (codes[modifier * per_modifier + i] == *keycode) return static_cast<uint16_t>(1U << modifier);
        }
      }
      return std::nullopt;
    };
    if (auto mask = mask_of(XK_Num_Lock)) masks_.num_lock = *mask;
    if (auto mask = mask_of(XK_Alt_L)) masks_.alt = *mask;
    if (auto mask = mask_of(XK_Super_L)) masks_.super = *mask;
  }

  [[nodiscard]] std::optional<xcb_keycode_t> keycode_for(uint32_t keysym) const {
    if (per_keycode_ == 0) return std::nullopt;
    // The first column wins over shifted symbols of other keys.
    for (int column = 0; column < per_keycode_; ++column) {
      for (size_t row = 0; row * per_keycode_ < keysyms_.size(); ++row) {
        if (keysyms_[row * per_keycode_ + static_cast<size_t>(column)] == keysym) {
          return static_cast<xcb_keycode_t>(min_keycode_ + row);
        }
      }
    }
    return std::nullopt;
  }

  [[nodiscard]] uint16_t modifiers_of(const Shortcut& shortcut) const {
    uint16_t mods = 0;
    if ((shortcut.modifiers & Shortcut::Control) != 0) mods |= XCB_MOD_MASK_CONTROL;
    if ((shortcut.modifiers & Shortcut::Shift) != 0) mods |= XCB_MOD_MASK_SHIFT;
    if ((shortcut.modifiers & Shortcut::Alt) != 0) mods |= masks_.alt;
    if ((shortcut.modifiers & Shortcut::Super) != 0) mods |= masks_.super;
    return mods;
  }

  [[nodiscard]] std::array<uint16_t, 4> lock_variants() const {
    return {0, XCB_MOD_MASK_LOCK, masks_.num_lock, static_cast<uint16_t>(XCB_MOD_MASK_LOCK | masks_.num_lock)};
  }

  Status do_grab(const Shortcut& shortcut, std::function<void()> on_press) {
    if (xcb_connection_has_error(connection_) != 0) return fail("the X display connection was lost");
    for (const auto& grab : grabs_) {
      if (grab.shortcut == shortcut) return fail(format("'{}' is already grabbed", shortcut.text));
    }
    auto keysym = keysym_for_key(shortcut.key);
    if (!keysym) return fail(format("the key '{}' has no X key symbol", shortcut.key));
    auto keycode = keycode_for(*keysym);
    if (!keycode) return fail(format("the key '{}' is not on this keyboard", shortcut.key));
    const uint16_t mods = modifiers_of(shortcut);

    std::vector<xcb_void_cookie_t> cookies;
    for (uint16_t extra : lock_variants()) {
      cookies.push_back(xcb_grab_key_checked(connection_, 0, root_, static_cast<uint16_t>(mods | extra), *keycode,
                                             XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    }
    std::optional<uint8_t> error_code;
    for (auto cookie : cookies) {
      XcbReply<xcb_generic_error_t> error(xcb_request_check(connection_, cookie));
      if (error && !error_code) error_code = error->error_code;
    }
    if (error_code) {
      // Leave nothing half grabbed; ungrabbing a grab we do not hold is harmless.
      for (uint16_t extra : lock_variants()) {
        xcb_ungrab_key(connection_, *keycode, root_, static_cast<uint16_t>(mods | extra));
      }
      xcb_flush(connection_);
      if (*error_code == kBadAccess) return fail(format("{} is already taken by another program", shortcut.text));
      return fail(format("the X server refused to grab {} (error {})", shortcut.text, *error_code));
    }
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
    for (auto cookie : cookies) XcbReply<xcb_generic_error_t>(xcb_request_check(connection_, cookie));
    return {};
  }

  void on_key(bool press, xcb_keycode_t keycode, uint16_t state, xcb_timestamp_t time) {
    const uint16_t mods = state & masks_.relevant();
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
      grab.down = true;
      grab.released_at.reset();
      if (!repeat && grab.on_press) grab.on_press();
    }
  }

  void handle_events() {
    while (xcb_generic_event_t* raw = xcb_poll_for_event(connection_)) {
      XcbReply<xcb_generic_event_t> event(raw);
      const uint8_t type = event->response_type & 0x7f;
      if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
        auto* key = reinterpret_cast<xcb_key_press_event_t*>(event.get());
        on_key(type == XCB_KEY_PRESS, key->detail, key->state, key->time);
      } else if (type == XCB_MAPPING_NOTIFY) {
        // Keycodes of existing grabs stay; new grabs use the new map.
        read_keyboard();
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
        work.swap(pending_);
      }
      for (auto& item : work) item();
      xcb_flush(connection_);
      handle_events();
      if (xcb_connection_has_error(connection_) != 0) {
        log::error(kLogTarget, "the X display connection was lost; global shortcuts stop");
        break;
      }
      std::array<pollfd, 2> fds{{{x_fd, POLLIN, 0}, {wake_, POLLIN, 0}}};
      if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
      if ((fds[1].revents & POLLIN) != 0) {
        uint64_t count = 0;
        (void)!::read(wake_, &count, sizeof count);
      }
    }
    // Answer whatever still waits, so no caller blocks forever.
    std::deque<std::function<void()>> left;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      left.swap(pending_);
    }
    for (auto& item : left) item();
    for (const auto& grab : grabs_) {
      for (uint16_t extra : lock_variants()) {
        xcb_ungrab_key(connection_, grab.keycode, root_, static_cast<uint16_t>(grab.modifiers | extra));
      }
    }
    grabs_.clear();
    xcb_flush(connection_);
  }

  int wake_;
  std::mutex mutex_;  // guards pending_, stopping_ and the start of the thread
  std::deque<std::function<void()>> pending_;
  bool stopping_ = false;
  std::thread thread_;

  // Owned by the grab thread once it runs.
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = 0;
  xcb_keycode_t min_keycode_ = 0;
  int per_keycode_ = 0;
  std::vector<xcb_keysym_t> keysyms_;
  ModifierMasks masks_;
  std::vector<Grab> grabs_;
};

}  // namespace

std::unique_ptr<ShortcutBackend> make_x11_shortcut_backend() {
  return std::make_unique<X11ShortcutBackend>();
}

}  // namespace tuvo::shell

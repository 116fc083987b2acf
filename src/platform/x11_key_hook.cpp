#include "platform/x11_key_hook.h"

#include <poll.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "base/format.h"
#include "platform/x11_keyboard.h"
#include "platform/xinput_library.h"

namespace tuvo::platform {
namespace {

using namespace std::chrono_literals;
using x11::Reply;
using Clock = std::chrono::steady_clock;

constexpr std::array<uint32_t, 2> kYKeysyms = {XK_y, XK_Y};
constexpr int kFrozenPollMs = 5;   // how soon a timer's fire or a pause unfreezes the keyboard
constexpr int kIdlePollMs = 15;    // how soon the grabs follow the flags when nothing tells of changes
constexpr int kToldPollMs = 1000;  // how soon they follow a change nobody told of
constexpr auto kGrabRetryPause = 100ms;
constexpr auto kRegrabPause = 250ms;

bool at_or_after(xcb_timestamp_t time, xcb_timestamp_t since) {
  return static_cast<int32_t>(time - since) >= 0;
}

// Whether the server made an event before it took request `request` (full sequence numbers).
bool sent_before(uint32_t event_sequence, uint32_t request) {
  return static_cast<int32_t>(event_sequence - request) < 0;
}

// A grabbed Y press the keyboard is frozen on: undecided, still in the server's queue.
struct FrozenPress {
  xcb_keycode_t keycode = 0;
  uint16_t state = 0;
};

// The keyboard grab a swallowed press keeps until its key goes up. Each event under it arrives
// frozen and is taken out (the press's own repeats and release), or handed on (every other key).
struct HeldGrab {
  xcb_keycode_t keycode = 0;
  bool draining = false;  // the press is decided already: only its repeats and release remain
};

struct PassiveGrab {
  xcb_keycode_t keycode = 0;
  uint16_t modifiers = 0;
};

class X11KeyHook {
 public:
  X11KeyHook(KeyHookLogic& logic, const StopSignal& stop) : logic_(logic), stop_(stop) {}
  X11KeyHook(const X11KeyHook&) = delete;
  X11KeyHook& operator=(const X11KeyHook&) = delete;
  ~X11KeyHook() { let_go(); }

  Status open() {
    auto library = load_xinput();
    if (!library) return Err{library.error()};
    xinput_ = *library;
    auto opened = x11::Connection::open();
    if (!opened) return Err{opened.error()};
    display_.emplace(std::move(*opened));
    xcb_connection_t* c = display_->get();
    auto opcode = x11::xinput_opcode_for_hook(c, *xinput_);
    if (!opcode) return Err{opcode.error()};
    xi_opcode_ = *opcode;
    keyboard_ = x11::KeyboardMap::read(c);
    return {};
  }

  // The first grab tells whether the keys can be had: another client (a resting listener) may
  // still hold them for a moment. They are kept only while the flags want them.
  Status grab_with_retry() {
    const auto deadline = Clock::now() + kGrabRetryFor;
    for (;;) {
      auto armed = arm();
      if (armed) break;
      if (last_grab_error_ != x11::kBadAccess || Clock::now() >= deadline) return armed;
      if (stop_.wait_for(kGrabRetryPause)) return fail("the keyboard hook was stopped while it started");
    }
    follow_flags();
    // A round trip: once the start answers, nobody else finds the keys still taken by the trial.
    Reply<xcb_get_input_focus_reply_t> done(xcb_get_input_focus_reply(c(), xcb_get_input_focus(c()), nullptr));
    return {};
  }

  HookEnd run() {
    xcb_connection_t* c = display_->get();
    for (;;) {
      if (stop_.requested()) return HookEnd::Stopped;
      while (xcb_generic_event_t* event = xcb_poll_for_event(c)) handle(Reply<xcb_generic_event_t>(event));
      settle();
      xcb_flush(c);
      if (display_->has_error()) return HookEnd::ConnectionLost;
      // Replies waited for above may have queued events behind them.
      if (xcb_generic_event_t* event = xcb_poll_for_queued_event(c)) {
        handle(Reply<xcb_generic_event_t>(event));
        continue;
      }
      // Descriptors below 0 are left out by poll.
      const int changes = logic_.changes_fd();
      std::array<pollfd, 3> fds{{{display_->fd(), POLLIN, 0}, {stop_.fd(), POLLIN, 0}, {changes, POLLIN, 0}}};
      (void)::poll(fds.data(), fds.size(), poll_timeout(changes));
      if ((fds[2].revents & POLLIN) != 0) logic_.take_changes();
    }
  }

 private:
  [[nodiscard]] xcb_connection_t* c() const { return display_->get(); }

  [[nodiscard]] bool types_y(xcb_keycode_t keycode, uint16_t state) const {
    const uint32_t sym = keyboard_.keysym_at(keycode, state);
    return sym == XK_y || sym == XK_Y;
  }
  [[nodiscard]] bool modifier_held(uint16_t state) const {
    const auto& masks = keyboard_.masks();
    return (state & (XCB_MOD_MASK_CONTROL | masks.alt | masks.super)) != 0;
  }
  [[nodiscard]] HookKey key_of(bool down, xcb_keycode_t keycode, uint16_t state, xcb_timestamp_t time) const {
    return {.down = down,
            .key_code = keycode,
            .flags = state,
            .is_y = types_y(keycode, state),
            .modifier_held = modifier_held(state),
            .time = time};
  }

  void allow(uint8_t mode) { xcb_allow_events(c(), mode, XCB_CURRENT_TIME); }

  // --- grabs --------------------------------------------------------------------------------

  void select_raw(bool on) {
    if (on == raw_selected_) return;
    struct {
      xcb_input_event_mask_t head;
      uint32_t bits;
    } mask{{XCB_INPUT_DEVICE_ALL, 1},
           on ? uint32_t{XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE} : 0U};
    xinput_->select_events(c(), display_->root(), 1, &mask.head);
    raw_selected_ = on;
    // Unwatched meanwhile: a key held from then on counts as pressed before the hook looked.
    if (on) down_.fill(false);
  }

  // Every key that types Y, for each Shift, Caps Lock and Num Lock state; never with Control,
  // Alt or Super, so that those chords pass untouched.
  Status arm() {
    // Raw events first: every press the grabs catch has been seen raw before.
    select_raw(true);
    std::vector<PassiveGrab> wanted;
    for (xcb_keycode_t keycode : keyboard_.keycodes_typing(kYKeysyms)) {
      for (uint16_t shift : {uint16_t{0}, uint16_t{XCB_MOD_MASK_SHIFT}}) {
        for (uint16_t lock : keyboard_.lock_variants())
          wanted.push_back({keycode, static_cast<uint16_t>(shift | lock)});
      }
    }
    std::vector<xcb_void_cookie_t> cookies;
    cookies.reserve(wanted.size());
    for (const auto& grab : wanted) {
      cookies.push_back(xcb_grab_key_checked(c(), 0, display_->root(), grab.modifiers, grab.keycode,
                                             XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_SYNC));
    }
    std::optional<uint8_t> error;
    for (auto cookie : cookies) {
      Reply<xcb_generic_error_t> failed(xcb_request_check(c(), cookie));
      if (failed && !error) error = failed->error_code;
    }
    grabs_ = std::move(wanted);
    if (error) {
      disarm();  // nothing stays half grabbed
      last_grab_error_ = *error;
      if (*error == x11::kBadAccess) return fail("another program holds the Y key");
      return fail(format("the X server refused to grab the Y key (error {})", *error));
    }
    armed_ = true;
    last_grab_error_ = 0;
    return {};
  }

  void disarm() {
    for (const auto& grab : grabs_) xcb_ungrab_key(c(), grab.keycode, display_->root(), grab.modifiers);
    grabs_.clear();
    armed_ = false;
  }

  // How long the tap may sleep: briefly while the keyboard is frozen (another thread's fire or
  // pause unfreezes it), until the next try while a lost grab is to be taken again, and else
  // until an event, a stop or a told change, when those can wake it (looking once a second all
  // the same).
  int poll_timeout(int changes_fd) {
    if (frozen_) return kFrozenPollMs;
    if (changes_fd < 0 || stop_.fd() < 0) return kIdlePollMs;
    if (!armed_ && logic_.wants_grabs()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next_arm_ - Clock::now()).count();
      return static_cast<int>(std::clamp<long long>(left, 0, std::chrono::milliseconds(kRegrabPause).count()));
    }
    return kToldPollMs;
  }

  // The grabs follow the flags; raw events are watched while grabs or a press need them.
  void follow_flags() {
    const bool wanted = logic_.wants_grabs();
    if (wanted && !armed_ && Clock::now() >= next_arm_) {
      if (auto armed = arm(); !armed) {
        next_arm_ = Clock::now() + kRegrabPause;
        if (!regrab_warned_) logic_.warn(format("the Hold-Y keys could not be grabbed again: {}", armed.error()));
        regrab_warned_ = true;
      } else {
        regrab_warned_ = false;
      }
    } else if (!wanted && armed_) {
      disarm();
    }
    if (!armed_ && !frozen_ && !held_ && logic_.phase() == HookPhase::Idle) select_raw(false);
  }

  void let_go() {
    if (!display_ || display_->has_error()) return;
    if (frozen_) allow(XCB_ALLOW_REPLAY_KEYBOARD);  // nobody decides any more: the key goes on
    if (held_ || own_grab_) xcb_ungrab_keyboard(c(), XCB_CURRENT_TIME);
    own_grab_.reset();
    disarm();
    select_raw(false);
    xcb_flush(c());
  }

  // --- the frozen press ----------------------------------------------------------------------

  void fire_now() {
    xcb_flush(c());  // the keyboard goes on before the summon runs
    logic_.fire();
  }

  // A hold: the Y press is taken out of the queue; its repeats and release follow one by one.
  void take_frozen(bool draining) {
    allow(XCB_ALLOW_SYNC_KEYBOARD);
    held_ = HeldGrab{frozen_->keycode, draining};
    frozen_.reset();
  }

  // Paused or switched off meanwhile: the press is dropped and its release reaches the application.
  void drop_frozen() {
    allow(XCB_ALLOW_ASYNC_KEYBOARD);
    xcb_ungrab_keyboard(c(), XCB_CURRENT_TIME);
    own_grab_.reset();
    frozen_.reset();
  }

  void settle_frozen(const HookOutcome& out) {
    if (out.release_y) {
      // A tap or typing: the original press, then everything queued behind it.
      allow(XCB_ALLOW_REPLAY_KEYBOARD);
      own_grab_.reset();
      frozen_.reset();
    } else if (!out.swallow) {
      drop_frozen();
    } else if (out.phase != HookPhase::Pending) {
      take_frozen(out.phase == HookPhase::Idle);
    }
    if (out.fire) fire_now();
  }

  void settle() {
    if (frozen_) {
      const HookPhase phase = logic_.phase();
      if (phase == HookPhase::Fired) {
        take_frozen(false);  // the timer fired
      } else if (phase != HookPhase::Pending) {
        drop_frozen();
      }
    }
    if (held_ && !held_->draining && logic_.phase() == HookPhase::Idle) {
      // The press was cancelled (paused, switched off): the rest of it goes to the application.
      xcb_ungrab_keyboard(c(), XCB_CURRENT_TIME);
      own_grab_.reset();
      held_.reset();
    }
    follow_flags();
  }

  // --- events --------------------------------------------------------------------------------

  void handle(Reply<xcb_generic_event_t> event) {
    const uint8_t type = event->response_type & 0x7f;
    if (type == XCB_GE_GENERIC) {
      const auto* generic = reinterpret_cast<const xcb_ge_generic_event_t*>(event.get());
      if (generic->extension == xi_opcode_ &&
          (generic->event_type == XCB_INPUT_RAW_KEY_PRESS || generic->event_type == XCB_INPUT_RAW_KEY_RELEASE)) {
        on_raw(*reinterpret_cast<const xcb_input_raw_key_press_event_t*>(event.get()));
      }
    } else if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
      const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event.get());
      on_core(type == XCB_KEY_PRESS, key->detail, key->state, key->time, event->full_sequence);
    } else if (type == XCB_MAPPING_NOTIFY) {
      const auto* mapping = reinterpret_cast<const xcb_mapping_notify_event_t*>(event.get());
      if (mapping->request != XCB_MAPPING_POINTER) on_keymap_changed();
    }
  }

  // Raw events come from the keyboards themselves, before any freeze holds a key back: they
  // tell what is queued behind a frozen press, and when a key really goes up.
  void on_raw(const xcb_input_raw_key_press_event_t& raw) {
    if (raw.deviceid != raw.sourceid || raw.detail > 255) return;  // the master device's copy waits in the freeze
    const auto keycode = static_cast<xcb_keycode_t>(raw.detail);
    const bool press = raw.event_type == XCB_INPUT_RAW_KEY_PRESS;
    down_[keycode] = press;
    if (!press) released_at_[keycode] = raw.time;

    if (frozen_) {
      on_raw_behind_frozen(keycode, press, raw.time);
    } else if (held_ && own_grab_ && !press && keycode == held_->keycode &&
               sent_before(raw.full_sequence, *own_grab_)) {
      // The held key went up between the handing on and the hook's own grab: its release went on.
      finish_held(0, raw.time);
    } else if (!held_ && !press && is_y_key(keycode)) {
      // Typing or a hold whose grab ended early: the press is over once Y is up.
      const HookPhase phase = logic_.phase();
      if (phase == HookPhase::Passed || phase == HookPhase::Fired) {
        (void)logic_.on_key({.down = false, .key_code = keycode, .is_y = true, .time = raw.time});
      }
    }
  }

  void on_raw_behind_frozen(xcb_keycode_t keycode, bool press, xcb_timestamp_t time) {
    if (keyboard_.is_modifier(keycode)) return;  // Shift and the like only change what keys type
    const uint16_t state = frozen_->state;
    if (press == (keycode == frozen_->keycode)) return;  // only other keys' presses and this key's release
    settle_frozen(
        logic_.on_key(press ? key_of(true, keycode, state, time)
                            : HookKey{.down = false, .key_code = keycode, .flags = state, .is_y = true, .time = time}));
  }

  void on_core(bool press, xcb_keycode_t keycode, uint16_t state, xcb_timestamp_t time, uint32_t sequence) {
    if (own_grab_ && sent_before(sequence, *own_grab_)) {
      // A repeat that took the passive grab just before the hook took the keyboard itself: the
      // hook's grab froze the keyboard afresh and has been let on already.
      return;
    }
    if (held_) {
      on_core_under_grab(press, keycode, state, time);
      return;
    }
    if (frozen_ || !press) return;  // nothing else reaches us while frozen; releases are not grabbed
    // A passive grab has just frozen the keyboard on this press.
    if (!down_[keycode]) {
      allow(XCB_ALLOW_REPLAY_KEYBOARD);  // a repeat queued before the key went up
      return;
    }
    const HookOutcome out = logic_.on_key(key_of(true, keycode, state, time));
    if (!out.swallow) {
      allow(XCB_ALLOW_REPLAY_KEYBOARD);
    } else if (out.phase == HookPhase::Pending) {
      frozen_ = FrozenPress{keycode, state};  // the keyboard waits until the press is decided
    } else {
      allow(XCB_ALLOW_SYNC_KEYBOARD);
      held_ = HeldGrab{keycode, out.phase == HookPhase::Idle};
    }
    if (out.fire) fire_now();
  }

  void on_core_under_grab(bool press, xcb_keycode_t keycode, uint16_t state, xcb_timestamp_t time) {
    if (keycode == held_->keycode) {
      if (!press && !down_[keycode] && at_or_after(time, released_at_[keycode])) {
        // The key went up, and the grab ends with it.
        allow(XCB_ALLOW_ASYNC_KEYBOARD);
        finish_held(state, time);
      } else {
        allow(XCB_ALLOW_SYNC_KEYBOARD);  // a repeat
      }
      return;
    }
    // Other keys' releases and modifiers are not the hook's to decide: they go on.
    if (!press || keyboard_.is_modifier(keycode)) {
      hand_on_under_grab();
      return;
    }
    const HookOutcome out = logic_.on_key(key_of(true, keycode, state, time));
    if (!out.swallow) {
      hand_on_under_grab();
    } else if (out.phase == HookPhase::Pending) {
      held_.reset();
      frozen_ = FrozenPress{keycode, state};
    } else {
      allow(XCB_ALLOW_SYNC_KEYBOARD);
    }
    if (out.fire) fire_now();
  }

  // The held key is up: the press is over, and so is the grab. A grab the hook took itself
  // lasts until it lets go (at once: the release may be older than that grab).
  void finish_held(uint16_t state, xcb_timestamp_t time) {
    const xcb_keycode_t keycode = held_->keycode;
    const bool decide = !held_->draining;
    held_.reset();
    if (own_grab_) xcb_ungrab_keyboard(c(), XCB_CURRENT_TIME);
    own_grab_.reset();
    if (decide) (void)logic_.on_key({.down = false, .key_code = keycode, .flags = state, .is_y = true, .time = time});
  }

  // Another key's event under the grab goes on to the application as it came. Handing it on
  // ends the grab, so the hook takes the keyboard again at once: the held key's repeats and
  // release stay out. Only a release already queued behind the handed-on event escapes.
  void hand_on_under_grab() {
    allow(XCB_ALLOW_REPLAY_KEYBOARD);
    own_grab_.reset();
    if (!down_[held_->keycode]) {
      finish_held(0, released_at_[held_->keycode]);
      return;
    }
    const xcb_grab_keyboard_cookie_t cookie =
        xcb_grab_keyboard(c(), 0, display_->root(), XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_SYNC);
    Reply<xcb_grab_keyboard_reply_t> grabbed(xcb_grab_keyboard_reply(c(), cookie, nullptr));
    if (!grabbed || grabbed->status != XCB_GRAB_STATUS_SUCCESS) {
      // Someone else has the keyboard: the repeats still take the passive grab, and the raw
      // release ends the press.
      held_.reset();
      return;
    }
    own_grab_ = cookie.sequence;
    allow(XCB_ALLOW_SYNC_KEYBOARD);
  }

  void on_keymap_changed() {
    keyboard_ = x11::KeyboardMap::read(c());
    if (!armed_) return;
    disarm();
    if (auto armed = arm(); !armed)
      logic_.warn(format("the Hold-Y keys could not be grabbed again: {}", armed.error()));
  }

  [[nodiscard]] bool is_y_key(xcb_keycode_t keycode) const {
    for (uint32_t sym : kYKeysyms) {
      if (keyboard_.keycode_for(sym) == keycode) return true;
    }
    for (const auto& grab : grabs_) {
      if (grab.keycode == keycode) return true;
    }
    return false;
  }

  KeyHookLogic& logic_;
  const StopSignal& stop_;
  const XInputLibrary* xinput_ = nullptr;  // set by open()
  std::optional<x11::Connection> display_;
  uint8_t xi_opcode_ = 0;
  x11::KeyboardMap keyboard_;

  std::vector<PassiveGrab> grabs_;
  bool armed_ = false;
  bool raw_selected_ = false;
  uint8_t last_grab_error_ = 0;
  Clock::time_point next_arm_{};
  bool regrab_warned_ = false;

  std::optional<FrozenPress> frozen_;
  std::optional<HeldGrab> held_;
  // The sequence number of the keyboard grab the hook took itself, while it holds it (the grab
  // a press began ends with that key's release; this one only when the hook lets go).
  std::optional<uint32_t> own_grab_;
  std::array<bool, 256> down_{};                    // per key code, as the raw events tell
  std::array<xcb_timestamp_t, 256> released_at_{};  // server time of each key's last raw release
};

}  // namespace

HookEnd run_x11_key_hook(KeyHookLogic& logic, const std::function<bool(Status)>& report, const StopSignal& stop) {
  X11KeyHook hook(logic, stop);
  Status started = hook.open();
  if (started) started = hook.grab_with_retry();
  if (!report(started) || !started) return HookEnd::Stopped;
  return hook.run();
}

}  // namespace tuvo::platform

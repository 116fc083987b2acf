#pragma once
// The X11 side of the Hold-Y hook: passive grabs of every key that types y or Y (for each
// Shift, Caps Lock and Num Lock state, never with Control, Alt or Super), in synchronous
// keyboard mode, on a display connection of its own.
//
// A grabbed Y press freezes the keyboard while the hook decides. The press is not taken from
// the X server's queue until the decision: a tap or typing hands the original event on
// (ReplayKeyboard), so the application receives it with its own Shift and Caps Lock state and
// the keys typed meanwhile stay queued behind it in their order; a hold is taken out and its
// repeats and release with it. The grab of a hold sees every other key too: those are handed on
// to the application one by one, presses, releases and modifiers alike, and since handing on
// ends the grab, the hook grabs the keyboard itself again at once. While frozen, the hook
// learns what is queued from the XInput 2 raw key events, which the server sends before the
// freeze holds a key back.

#include <cstdint>
#include <functional>
#include <string_view>

#include "base/result.h"
#include "platform/stop_signal.h"

namespace tuvo::platform {

// One key event as the hook's decision sees it.
struct HookKey {
  bool down = true;
  uint32_t key_code = 0;
  uint32_t flags = 0;          // the X modifier and group state
  bool is_y = false;           // the key types y or Y in that state
  bool modifier_held = false;  // Control, Alt or Super
  uint32_t time = 0;           // the X server's time of the event, in milliseconds
};

enum class HookPhase { Idle, Pending, Fired, Passed };

// What the decision made of a key, and the press's phase after it.
struct HookOutcome {
  bool swallow = false;
  bool release_y = false;  // the held Y goes on to the application now
  bool fire = false;       // call fire() once the X server has been told
  HookPhase phase = HookPhase::Idle;
};

// The hook's decisions, called on the tap's thread.
class KeyHookLogic {
 public:
  virtual ~KeyHookLogic() = default;
  // The grabs are wanted: the hook is on, not paused, and the app's own chat window has no focus.
  [[nodiscard]] virtual bool wants_grabs() = 0;
  virtual HookOutcome on_key(const HookKey& key) = 0;
  [[nodiscard]] virtual HookPhase phase() = 0;
  virtual void fire() = 0;
  virtual void warn(std::string_view message) = 0;
  // Readable when the flags or the press changed from outside the tap (then take_changes());
  // -1 when nothing tells, and the tap looks every few milliseconds instead.
  [[nodiscard]] virtual int changes_fd() { return -1; }
  virtual void take_changes() {}
};

enum class HookEnd { Stopped, ConnectionLost };

// How long a grab that another client still holds is tried again before the start fails.
inline constexpr auto kGrabRetryFor = std::chrono::milliseconds(2000);

// Runs the tap on the calling thread: opens the display, takes the grabs once (BadAccess is
// retried for about 2 s) and reports the outcome through `report`. When `report` answers false
// (nobody waits any more) or the start failed, it lets go of everything and returns; otherwise
// it handles keys until `stop` is requested or the display connection is lost.
HookEnd run_x11_key_hook(KeyHookLogic& logic, const std::function<bool(Status)>& report, const StopSignal& stop);

}  // namespace tuvo::platform

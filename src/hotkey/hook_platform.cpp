#include "hotkey/hook.h"

namespace tuvo::hotkey {

// The X11 tap (passive grabs of the Y key codes, XTest replay) is not built yet; failing here
// makes the owner fall back to the summon chord with its notice.
Status start_platform_key_hook(const std::shared_ptr<HookShared>& /*shared*/, const SummonCallback& /*callback*/) {
  return fail("the Hold-Y key hook is not available on this system yet");
}

}  // namespace tuvo::hotkey

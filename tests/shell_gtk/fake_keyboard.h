#pragma once
// Key presses injected through the XTEST extension, as a user's hand would give them: they go
// to whichever window has the X keyboard focus.

namespace tuvo::testing {

// `keysym` as GDK names it (GDK_KEY_...), which is the X keysym.
void fake_key(unsigned keysym, bool press);

}  // namespace tuvo::testing

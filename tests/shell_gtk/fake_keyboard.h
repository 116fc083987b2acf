#pragma once
// Key presses injected through the XTEST extension, as a user's keyboard would give them.

namespace tuvo::testing {

// Presses and releases the key named as X names its key symbols ("Tab", "Return"), with Shift
// held around it when asked.
void fake_key_tap(const char* key_name, bool shift = false);

}  // namespace tuvo::testing

#pragma once
// Pointer input injected through the XTEST extension, as a user's hand would give it.

namespace tuvo::testing {

void fake_pointer_move(int x, int y);
void fake_pointer_button(int button, bool press);

}  // namespace tuvo::testing

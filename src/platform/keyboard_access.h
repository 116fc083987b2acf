#pragma once
// Whether this process may watch and replay keys system-wide. On X11 there is no
// per-application permission to grant: the Hold-Y hook works on any display whose XInput
// extension is 2.1 or later (raw key events reach the hook while a grab holds the keyboard),
// so that is what counts.

namespace tuvo::platform {

// Opens the display named by DISPLAY, asks its XInput version and closes it again. False
// without a display, without the XInput client library or with an XInput older than 2.1.
bool probe_keyboard_access();

}  // namespace tuvo::platform

#pragma once
// Whether this process may watch and replay keys system-wide. On X11 that is an X display that
// offers the XTEST extension (there is no per-application permission to grant).

namespace tuvo::platform {

// Opens the display named by DISPLAY, asks for XTEST and closes it again. False without a
// display or without the extension.
bool probe_keyboard_access();

}  // namespace tuvo::platform

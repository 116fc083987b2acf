#pragma once
// The X input extension's client library, opened when the key hook starts and kept out of the
// program's global symbol scope, which every library in it makes slower to search while the app
// starts.

#include <xcb/xinput.h>

#include "base/result.h"

namespace tuvo::platform {

// The parts of the X input extension's client library the key hook takes, each as the library
// declares it.
struct XInputLibrary {
  decltype(&::xcb_input_id) id = nullptr;
  decltype(&::xcb_input_xi_query_version) query_version = nullptr;
  decltype(&::xcb_input_xi_query_version_reply) query_version_reply = nullptr;
  decltype(&::xcb_input_xi_select_events) select_events = nullptr;
};

// Opens the library once per process and keeps it; thread-safe, and every call answers what the
// first one found.
Result<const XInputLibrary*> load_xinput();

}  // namespace tuvo::platform

#pragma once
// The script every page gets before its own scripts run: the bridge object `window.__TUVO__`.

#include <string>
#include <string_view>

namespace tuvo::shell::gtk {

// The bootstrap script for the web view of the window with this label.
std::string page_bootstrap_script(std::string_view label);

// The function body that delivers one event; `name` and `payload` (JSON text) are its arguments.
inline constexpr const char* kDispatchCall = "window.__TUVO__.dispatch(name, payload);";

// The function body that gives the keyboard focus to the page's first control (`direction`
// "forward") or its last ("backward"), in the order Tab walks them; nothing when the page has
// none.
extern const char* const kFocusEdgeCall;

}  // namespace tuvo::shell::gtk

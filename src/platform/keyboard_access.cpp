#include "platform/keyboard_access.h"

#include <cstring>

#include "platform/x11_keyboard.h"

namespace tuvo::platform {

bool probe_keyboard_access() {
  auto display = x11::Connection::open();
  if (!display) return false;
  constexpr const char* kName = "XTEST";
  x11::Reply<xcb_query_extension_reply_t> reply(xcb_query_extension_reply(
      display->get(), xcb_query_extension(display->get(), std::strlen(kName), kName), nullptr));
  return reply && reply->present != 0;
}

}  // namespace tuvo::platform

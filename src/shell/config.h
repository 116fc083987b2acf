#pragma once
// The application's fixed configuration: identity, the page's security policy, which built-in
// commands each window label may call, and the embedded page.

#include <map>
#include <set>
#include <span>
#include <string>

#include "shell/assets.h"

namespace tuvo::shell {

// The custom scheme and origin the page is served from.
inline constexpr std::string_view kScheme = "tuvo";
inline constexpr std::string_view kOrigin = "tuvo://localhost";
// Page-to-native calls are POSTs to this path on the app's own origin.
inline constexpr std::string_view kIpcPath = "/__tuvo_ipc/";

// Straight (not premultiplied) RGBA pixels, row by row.
struct IconPixels {
  int width = 0;
  int height = 0;
  std::span<const unsigned char> rgba;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string description;
  std::string content_security_policy;
  // Window label -> built-in commands ("plugin:event|emit") the page in it may call.
  std::map<std::string, std::set<std::string>> capabilities;
  std::span<const EmbeddedAsset> assets;
  // Every window's icon unless it sets its own; none when empty.
  IconPixels default_window_icon;
  bool devtools = false;
};

}  // namespace tuvo::shell

#pragma once
// What the backend's parts share: the configuration, the hooks into the framework, the assets
// and which web view belongs to which window. Main thread only.

#include <map>
#include <optional>
#include <string>

#include "shell/assets.h"
#include "shell/backend.h"
#include "shell/config.h"

typedef struct _WebKitWebView WebKitWebView;

namespace tuvo::shell::gtk {

struct SharedContext {
  SharedContext(const AppConfig& app_config, BackendHooks backend_hooks)
      : config(app_config), hooks(std::move(backend_hooks)), assets(app_config.assets) {}

  const AppConfig& config;
  BackendHooks hooks;
  AssetServer assets;
  std::map<WebKitWebView*, std::string> labels;  // web view -> its window's label
  bool accessory = false;

  [[nodiscard]] std::optional<std::string> label_of(WebKitWebView* view) const {
    auto it = labels.find(view);
    if (it == labels.end()) return std::nullopt;
    return it->second;
  }
};

}  // namespace tuvo::shell::gtk

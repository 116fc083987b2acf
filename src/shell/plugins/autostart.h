#pragma once
// Launch at login: an XDG autostart entry ($XDG_CONFIG_HOME/autostart/<identifier>.desktop)
// that starts the running executable. The page calls "plugin:autostart|enable", "disable" and
// "is_enabled".

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shell/plugin.h"

namespace tuvo::shell {

class AutostartPlugin final : public Plugin {
 public:
  // `dir`: by default the user's autostart folder; `program`: by default this executable.
  explicit AutostartPlugin(std::vector<std::string> args = {}, std::optional<std::filesystem::path> dir = std::nullopt,
                           std::optional<std::string> program = std::nullopt);

  [[nodiscard]] std::string_view name() const override { return "autostart"; }
  Status setup(App& app) override;
  bool handle(App& app, std::string_view command, Invocation& call) override;

  Status enable();
  Status disable();
  Result<bool> is_enabled() const;
  [[nodiscard]] Result<std::filesystem::path> entry_path() const;

 private:
  std::vector<std::string> args_;
  std::optional<std::filesystem::path> dir_;
  std::optional<std::string> program_;
  std::string identifier_;
  std::string product_name_;
  std::string description_;
};

}  // namespace tuvo::shell

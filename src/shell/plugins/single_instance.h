#pragma once
// Single instance per user: the first copy of the app listens on a private Unix socket named
// after the identifier; a later copy hands it its arguments and working folder and ends with
// exit code 0 before any window exists.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shell/plugin.h"

namespace tuvo::shell {

class App;

// What a second start hands to the first.
struct Handover {
  std::vector<std::string> args;
  std::string cwd;
  bool operator==(const Handover&) const = default;
};

// The wire form: "TUVO-INSTANCE-1", then a count and length-prefixed texts (the arguments, then
// the working folder), bounded so a hostile peer cannot make the first copy hold much memory.
inline constexpr size_t kMaxHandoverBytes = size_t{64} * 1024;
std::string encode_handover(const Handover& handover);
Result<Handover> decode_handover(std::string_view bytes);

// The socket side, without an app: a test can play both copies in one process.
class SingleInstance {
 public:
  enum class Role { Primary, HandedOver };
  struct Acquired {
    Role role;
    std::unique_ptr<SingleInstance> primary;  // set for Primary: listening until destroyed
  };

  // `socket_path` lives in a private folder; its lock is the same path with ".lock" added.
  // Primary: `on_second` is called on the listener thread for every later start of this user.
  // HandedOver: `self` was delivered to the running copy.
  static Result<Acquired> acquire(const std::filesystem::path& socket_path, const Handover& self,
                                  std::function<void(Handover)> on_second);

  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;
  ~SingleInstance();  // stops listening and removes the socket

  struct Impl;

 private:
  explicit SingleInstance(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The socket's place for an identifier: $XDG_RUNTIME_DIR, else the app's data folder.
Result<std::filesystem::path> default_instance_socket(std::string_view identifier);

using SecondInstanceCallback = std::function<void(App&, std::vector<std::string> args, std::string cwd)>;

class SingleInstancePlugin final : public Plugin {
 public:
  // `socket_path`: by default from the app's identifier. `self`: by default this process's
  // arguments (after the program name) and working folder.
  explicit SingleInstancePlugin(SecondInstanceCallback on_second,
                                std::optional<std::filesystem::path> socket_path = std::nullopt,
                                std::optional<Handover> self = std::nullopt);
  ~SingleInstancePlugin() override;

  [[nodiscard]] std::string_view name() const override { return "single-instance"; }
  // The first copy starts listening; a later copy hands over and ends the process (code 0).
  Status setup(App& app) override;
  void on_exit(App& app) override;

 private:
  SecondInstanceCallback on_second_;
  std::optional<std::filesystem::path> socket_path_;
  std::optional<Handover> self_;
  std::unique_ptr<SingleInstance> primary_;
};

}  // namespace tuvo::shell

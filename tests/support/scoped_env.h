#pragma once
// Environment variables set for one scope, restored afterwards.

#include <cstdlib>
#include <optional>
#include <string>

namespace tuvo::test {

// Sets an environment variable for its owner's lifetime (nullptr unsets it).
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    set(value);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() { set(old_ ? old_->c_str() : nullptr); }
  void set(const char* value) {
    if (value == nullptr) {
      ::unsetenv(name_.c_str());
    } else {
      ::setenv(name_.c_str(), value, 1);
    }
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A scratch home for one test: HOME inside `root` and the XDG folders unset, so every path
// the app resolves lies under `root`.
class ScopedHome {
 public:
  explicit ScopedHome(const std::string& root)
      : home_("HOME", root.c_str()),
        data_("XDG_DATA_HOME", nullptr),
        config_("XDG_CONFIG_HOME", nullptr),
        cache_("XDG_CACHE_HOME", nullptr),
        state_("XDG_STATE_HOME", nullptr),
        runtime_("XDG_RUNTIME_DIR", nullptr) {}

 private:
  ScopedEnv home_;
  ScopedEnv data_;
  ScopedEnv config_;
  ScopedEnv cache_;
  ScopedEnv state_;
  ScopedEnv runtime_;
};

}  // namespace tuvo::test

#pragma once
// A private X server (Xvfb) and session bus for the tests that open real windows, on the first
// free display number; both children are stopped and reaped at the end.

#include <sys/types.h>

#include <string>

namespace tuvo::testing {

class XSession {
 public:
  XSession();
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;
  ~XSession();

  [[nodiscard]] bool ok() const { return !display_.empty() && !bus_address_.empty(); }
  [[nodiscard]] const std::string& error() const { return error_; }
  [[nodiscard]] const std::string& display() const { return display_; }
  [[nodiscard]] const std::string& scratch_dir() const { return scratch_; }

 private:
  pid_t xvfb_ = -1;
  pid_t bus_ = -1;
  std::string display_;
  std::string bus_address_;
  std::string scratch_;
  std::string error_;
};

}  // namespace tuvo::testing

#pragma once
// A private Xvfb for tests of keyboard grabs, on the first free display number; DISPLAY is
// pointed at it. Stopped and reaped when the object goes.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/result.h"
#include "platform/process.h"
#include "support/x_display_numbers.h"

namespace tuvo::test {

class PrivateXServer {
 public:
  // An error when Xvfb or xdotool is missing or no server comes up. `extra_args` go to Xvfb as
  // they stand (say, "-extension", "XTEST" for a server without it).
  static Result<std::unique_ptr<PrivateXServer>> start(const std::vector<std::string>& extra_args = {}) {
    for (const char* program : {"Xvfb", "xdotool"}) {
      if (!platform::find_program(program)) return fail(std::string(program) + " is not installed");
    }
    for (const std::string& number : free_display_numbers()) {
      platform::ProcessOptions options;
      // -noreset: the server would refuse connections while it resets after its last client left.
      options.argv = {"Xvfb", ":" + number, "-displayfd", "1", "-nolisten",
                      "tcp",  "-noreset",   "-screen",    "0", "640x480x24"};
      options.argv.insert(options.argv.end(), extra_args.begin(), extra_args.end());
      options.capture_stdout = true;
      auto started = platform::ChildProcess::spawn(options);
      if (!started) return Err{started.error()};
      std::unique_ptr<PrivateXServer> server(new PrivateXServer(std::move(*started)));
      std::string reported;
      char c = 0;
      while (::read(server->xvfb_.stdout_fd(), &c, 1) == 1 && c != '\n') reported += c;
      // Nothing reported: another server took this number first.
      if (reported.empty()) continue;
      server->display_ = ":" + reported;
      ::setenv("DISPLAY", server->display_.c_str(), 1);
      return server;
    }
    return fail("no X server came up on any free display number");
  }

  PrivateXServer(const PrivateXServer&) = delete;
  PrivateXServer& operator=(const PrivateXServer&) = delete;
  ~PrivateXServer() {
    xvfb_.kill(SIGTERM);
    if (!xvfb_.wait_for(std::chrono::seconds(5))) xvfb_.kill(SIGKILL);
  }

  [[nodiscard]] const std::string& display() const { return display_; }

  // Runs xdotool against this server (XTest, so grabs see the keys).
  [[nodiscard]] Status xdotool(const std::vector<std::string>& args) const {
    platform::ProcessOptions options;
    options.argv = {"xdotool"};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.env_overrides["DISPLAY"] = display_;
    options.capture_stderr = true;
    auto done = platform::run_process(options, std::chrono::seconds(20));
    if (!done) return Err{done.error()};
    if (done->exit_code != 0) return fail("xdotool failed: " + done->stderr_text);
    return {};
  }

 private:
  explicit PrivateXServer(platform::ChildProcess xvfb) : xvfb_(std::move(xvfb)) {}

  platform::ChildProcess xvfb_;
  std::string display_;
};

// One server for the tests of a suite. It is started in SetUpTestSuite, where a failure must not
// be reported: GoogleTest would skip every test of the suite and CTest count them as skipped, not
// failed. Each test checks `ready()` instead.
class SuiteXServer {
 public:
  void start(const std::vector<std::string>& extra_args = {}) {
    auto started = PrivateXServer::start(extra_args);
    if (started) {
      server_ = std::move(*started);
    } else {
      error_ = started.error();
    }
  }
  void stop() { server_.reset(); }

  [[nodiscard]] ::testing::AssertionResult ready() const {
    if (server_) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no X server: " << error_;
  }
  [[nodiscard]] PrivateXServer* operator->() const { return server_.get(); }

 private:
  std::unique_ptr<PrivateXServer> server_;
  std::string error_;
};

}  // namespace tuvo::test

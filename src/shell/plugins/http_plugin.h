#pragma once
// HTTP requests from the page, limited to the configured scope (checked on the parsed URL
// before any connection; redirects are not followed):
//
//   fetch {url, method, headers: [[name, value], ...], body: text | null} -> rid
//   fetch_send {rid} -> {status, statusText, url, headers: [[name, value], ...]}
//   fetch_read_body {rid} -> raw bytes; at the end no bytes and the header "x-tuvo-eof: 1"
//   fetch_cancel {rid}, fetch_cancel_body {rid} -> null (an unknown rid is no error)
//
// A failure in fetch_send or fetch_read_body forgets the request.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/plugin.h"

namespace tuvo::shell {

class HttpPlugin final : public Plugin {
 public:
  explicit HttpPlugin(std::vector<std::string> scope);
  ~HttpPlugin() override;

  [[nodiscard]] std::string_view name() const override { return "http"; }
  Status setup(App& app) override;
  bool handle(App& app, std::string_view command, Invocation& call) override;
  void on_exit(App& app) override;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace tuvo::shell

#pragma once
// One command call from a page: its name, its arguments (a JSON object, or a raw body with
// headers), the calling window's label (taken from the web view, never from the page), and a
// one-shot means to answer from any thread.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/json.h"

namespace tuvo::shell {

// What travels back to the page: JSON (success or failure), or raw bytes on success.
struct Answer {
  bool ok = true;
  std::string body;  // JSON text, or raw bytes when `raw` is set
  bool raw = false;
  std::map<std::string, std::string> headers;  // extra response headers (raw answers)
};

using AnswerSink = std::function<void(Answer)>;

// Answers a call exactly once; later answers are dropped. A responder destroyed without an
// answer fails the call, so no page promise waits forever.
class Responder {
 public:
  Responder() = default;
  explicit Responder(AnswerSink sink);

  void resolve(const Json& value) const;
  void reject(const Json& error) const;
  void reject(const std::string& message) const { reject(Json(message)); }
  void reject(const char* message) const { reject(Json(message)); }
  void resolve_bytes(std::string bytes, std::map<std::string, std::string> headers = {}) const;
  [[nodiscard]] bool answered() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

struct Invocation {
  std::string command;
  std::string window_label;
  Json args = Json::object();
  std::optional<std::string> raw_body;         // set when the page sent raw bytes
  std::map<std::string, std::string> headers;  // request headers, names in lower case
  Responder responder;
};

}  // namespace tuvo::shell

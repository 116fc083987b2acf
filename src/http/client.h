#pragma once
// The one HTTP client of the back end (libcurl underneath). Every request runs on the calling
// thread and blocks it; a shared cancel flag stops a transfer within about 50 ms, also when the
// connection is stalled.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace tuvo::http {

using Milliseconds = std::chrono::milliseconds;

struct ClientOptions {
  std::string user_agent = "Tuvo";
  Milliseconds connect_timeout{2000};
  // Applies twice when set: once to getting the status and headers, once more to the body.
  std::optional<Milliseconds> request_timeout;
  // Off by default; when on, at most 10 hops and an https address never leaves https.
  bool follow_redirects = false;
  // A transfer that moves less than 1 byte/s for this long is broken off as stalled; none
  // for clients that must wait as long as the peer is quiet.
  std::optional<Milliseconds> stall_window = Milliseconds(60'000);
  // Trust these certificates instead of the system's (tests with their own authority).
  std::optional<std::string> ca_file;
};

using Header = std::pair<std::string, std::string>;

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;  // "Name", "value"
  std::string body;
  const std::atomic<bool>* cancel = nullptr;  // optional; read relaxed
};

struct ResponseHead {
  int status = 0;
  std::string reason;           // canonical reason phrase of `status`
  std::vector<Header> headers;  // names lower-cased, values as sent (trimmed)
  std::optional<uint64_t> content_length;
  std::string url;  // the final address after redirects

  // First value of a header (name compared without case), or nothing.
  [[nodiscard]] const std::string* header(std::string_view name) const;
};

enum class ErrorKind {
  Builder,    // "builder error"
  Send,       // "error sending request": nothing answered (refused, time-out, TLS, bad address)
  Redirect,   // "error following redirect"
  Body,       // "request or response body error": the body broke off or timed out
  Decode,     // "error decoding response body": bad or over-long body
  Cancelled,  // the cancel flag was seen
  Stopped,    // a handler asked to stop
};

struct Error {
  ErrorKind kind = ErrorKind::Send;
  std::string message;  // "<kind text> for url (<url>)"
  std::string cause;    // libcurl's or the system's words, for texts that name the cause
  bool timed_out = false;
  bool stalled = false;       // below 1 byte/s for the stall window: a retryable interruption
  bool closed_early = false;  // the peer closed before the announced length arrived
  [[nodiscard]] bool interrupted() const { return kind == ErrorKind::Body || stalled; }
};

// Whole-body answer.
struct Response {
  ResponseHead head;
  std::string body;
};

// Called once per final response head; return false to stop before the body.
using HeadHandler = std::function<bool(const ResponseHead&)>;
// Called with each piece of the body (at most `piece_size` bytes); return false to stop.
using BodyHandler = std::function<bool(std::string_view)>;

class Client {
 public:
  static Result<Client, Error> create(ClientOptions options);

  [[nodiscard]] const ClientOptions& options() const { return options_; }

  // Streams the answer: `on_head` for the status and headers, then `on_body` per piece.
  // Succeeds when the body ended normally; a handler's stop is ErrorKind::Stopped.
  Result<void, Error> stream(const Request& request, const HeadHandler& on_head, const BodyHandler& on_body,
                             size_t piece_size = 16'384) const;

  // Reads the whole body, refusing more than `cap` bytes (ErrorKind::Decode).
  Result<Response, Error> fetch(const Request& request, size_t cap = 8u << 20) const;

 private:
  explicit Client(ClientOptions options) : options_(std::move(options)) {}
  ClientOptions options_;
};

// "HTTP status client error (404 Not Found) for url (...)" for 400-599, else nothing.
std::optional<std::string> status_error(int status, std::string_view url);
// Canonical reason phrase ("Not Found"), empty for an unknown code.
std::string_view reason_phrase(int status);
// "error sending request", ... as the kind reads in messages.
std::string_view kind_text(ErrorKind kind);

}  // namespace tuvo::http

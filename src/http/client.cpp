/*
 * Runs HTTP requests through libcurl on the caller's thread, with fresh handles for each call.
 * `stream` sets up the transfer and drives it in a loop, while curl calls back into on_header_line
 * and on_body_data; these share one Transfer with the loop. The head is collected line by line and
 * handed over once, before the body pieces. The loop also watches for cancellation, timeouts and
 * stalls, and turns curl's codes into an ErrorKind. `fetch` builds on `stream` and gathers the
 * body up to a cap. An HTTP error status counts as a completed transfer; `status_error` puts it
 * into words.
 */
#include "http/client.h"

#include <sys/socket.h>

#include <algorithm>
#include <cctype>

#include "base/ascii.h"
#include "base/format.h"
#include "http/curl_library.h"
#include "http/test_routes.h"

namespace tuvo::http {
namespace {

using Clock = std::chrono::steady_clock;

// The library, once a transfer checked that it loads.
const CurlLibrary& curl() {
  return **load_curl();
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // Line ends are dropped only at the back: a header line arrives with its CRLF, and the blank
  // line that ends a head becomes empty here.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// The deleters go through the loaded library, so these owners may hold a handle only after
// load_curl() succeeded. unique_ptr skips the deleter for null.
struct EasyDeleter {
  void operator()(CURL* easy) const { curl().easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl().multi_cleanup(multi); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl().slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// False when there was no memory for it; the list stays as it was.
bool append_line(Slist& list, const std::string& line) {
  // For a list that already has entries curl returns the same head pointer, so the old owner must
  // release it before the reset below; a plain reset would free the list just extended.
  curl_slist* next = curl().slist_append(list.get(), line.c_str());
  if (!next) return false;
  (void)list.release();
  list.reset(next);
  return true;
}

// Sockets must not leak into child processes.
curl_socket_t open_socket(void*, curlsocktype, struct curl_sockaddr* address) {
  // The flag is set as the socket is created, which leaves no gap in which another thread could
  // fork and exec. A failure gives -1, which is curl's bad-socket value.
  return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// State of one transfer, living on `stream`'s stack. The pointers are borrowed, and curl's
// callbacks run inside the loop's calls on the same thread, so no lock is needed.
struct Transfer {
  CURL* easy = nullptr;
  const ClientOptions* options = nullptr;
  const HeadHandler* on_head = nullptr;
  const BodyHandler* on_body = nullptr;
  size_t piece_size = 16'384;

  ResponseHead head;
  bool head_delivered = false;
  bool stopped = false;
  Clock::time_point head_time;
  uint64_t bytes = 0;  // header and body bytes received
};

// True for a 3xx answer that curl will follow itself, so its head and body are kept from the
// caller. A 304 without a Location header is not a redirect and is delivered.
bool redirect_pending(const Transfer& t) {
  return t.options->follow_redirects && t.head.status >= 300 && t.head.status < 400 && t.head.header("location");
}

// Called by curl for each header line of each response, including interim answers and redirects.
// Returning the full length accepts the line; another count makes curl abort the transfer.
size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  t.bytes += length;
  std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    // A new status line starts a new response, so headers of an earlier redirect or interim answer
    // do not mix with it.
    t.head = ResponseHead{};
    auto space = line.find(' ');
    if (space != std::string_view::npos) {
      // Takes the three characters after the first space: "HTTP/1.1 200 OK" gives 200. The reason
      // comes from the table below, not from the server, as HTTP/2 sends none.
      t.head.status = std::atoi(std::string(line.substr(space + 1, 3)).c_str());
      t.head.reason = std::string(reason_phrase(t.head.status));
    }
    return length;
  }
  std::string_view trimmed = trim(line);
  if (trimmed.empty()) {
    // Interim 1xx answers and redirects being followed are passed over, and `head_delivered`
    // limits the handler to one call per transfer.
    if (t.head.status >= 200 && !redirect_pending(t) && !t.head_delivered) {
      // Stays -1 when the length is unknown, and the head then keeps its own default.
      curl_off_t content_length = -1;
      curl().easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &content_length);
      if (content_length >= 0) t.head.content_length = static_cast<uint64_t>(content_length);
      char* url = nullptr;
      curl().easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &url);
      if (url) t.head.url = url;
      t.head_delivered = true;
      t.head_time = Clock::now();
      // An empty handler accepts the head. On a refusal the 0 makes curl fail the transfer, and
      // `stopped` lets the loop tell this from a real fault.
      if (*t.on_head && !(*t.on_head)(t.head)) {
        t.stopped = true;
        return 0;
      }
    }
    return length;
  }
  auto colon = trimmed.find(':');
  if (colon != std::string_view::npos) {
    // Splits at the first colon only, so "X-Time: 12:30" is stored as "x-time" and "12:30".
    // Repeated headers are all kept in order.
    t.head.headers.emplace_back(ascii_lower(trim(trimmed.substr(0, colon))),
                                std::string(trim(trimmed.substr(colon + 1))));
  }
  return length;
}

// Cuts curl's chunk into pieces of at most `piece_size`: 250 bytes with a size of 100 give 100,
// 100 and 50. Pieces are not joined across calls, so a handler must accept short ones.
size_t on_body_data(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  t.bytes += length;
  if (!t.head_delivered) return length;  // body of a redirect that is being followed
  std::string_view rest(data, length);
  while (!rest.empty()) {
    auto piece = rest.substr(0, t.piece_size);
    rest.remove_prefix(piece.size());
    if (*t.on_body && !(*t.on_body)(piece)) {
      t.stopped = true;
      return CURL_WRITEFUNC_ERROR;
    }
  }
  return length;
}

Error make_error(ErrorKind kind, std::string_view url, std::string cause = {}) {
  Error error;
  error.kind = kind;
  // The text names the kind, so code that changes `kind` later has to rebuild the message too.
  error.message = format("{} for url ({})", kind_text(kind), url);
  error.cause = std::move(cause);
  return error;
}

}  // namespace

// Ignores the case of `name`, because the stored names are already lower case. Returns the first
// match, or null; the pointer is good only while `headers` is unchanged.
const std::string* ResponseHead::header(std::string_view name) const {
  const std::string wanted = ascii_lower(name);
  for (const auto& [key, value] : headers) {
    if (key == wanted) return &value;
  }
  return nullptr;
}

std::string_view kind_text(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Builder: return "builder error";
    case ErrorKind::Send: return "error sending request";
    case ErrorKind::Redirect: return "error following redirect";
    case ErrorKind::Body: return "request or response body error";
    case ErrorKind::Decode: return "error decoding response body";
    case ErrorKind::Cancelled: return "request cancelled";
    case ErrorKind::Stopped: return "request stopped";
  }
  return "error";
}

// An unlisted status gives an empty text, which status_error takes as a sign to print the number
// alone.
std::string_view reason_phrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 413: return "Payload Too Large";
    case 416: return "Range Not Satisfiable";
    case 418: return "I'm a teapot";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

// Words a 4xx or 5xx status and returns nothing for others. 404 gives "HTTP status client error
// (404 Not Found)" and 450 gives "(450)", each followed by the url.
std::optional<std::string> status_error(int status, std::string_view url) {
  std::string_view kind;
  if (status >= 400 && status <= 499)
    kind = "HTTP status client error";
  else if (status >= 500 && status <= 599)
    kind = "HTTP status server error";
  else
    return std::nullopt;
  auto reason = reason_phrase(status);
  std::string code = reason.empty() ? format("{}", status) : format("{} {}", status, reason);
  return format("{} ({}) for url ({})", kind, code, url);
}

// The library loads with the first transfer, not here: clients are made while the app starts.
Result<Client, Error> Client::create(ClientOptions options) {
  return Client(std::move(options));
}

// Blocks until the transfer ends, calling the handlers from within. The multi interface is used so
// that control returns between steps, where cancellation and the time limits are checked.
Result<void, Error> Client::stream(const Request& request, const HeadHandler& on_head, const BodyHandler& on_body,
                                   size_t piece_size) const {
  auto cancelled = [&] { return request.cancel && request.cancel->load(std::memory_order_relaxed); };
  if (cancelled()) return Err{make_error(ErrorKind::Cancelled, request.url)};
  if (auto library = load_curl(); !library) return Err{make_error(ErrorKind::Builder, request.url, library.error())};

  std::unique_ptr<CURL, EasyDeleter> easy(curl().easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl().multi_init());
  if (!easy || !multi) return Err{make_error(ErrorKind::Builder, request.url)};

  Transfer t;
  t.easy = easy.get();
  t.options = &options_;
  t.on_head = &on_head;
  t.on_body = &on_body;
  // With a size of 0 the loop in on_body_data would take empty pieces and never end.
  t.piece_size = std::max<size_t>(piece_size, 1);

  Slist headers;
  for (const auto& [name, value] : request.headers) {
    std::string line = name;
    // curl sends a header with an empty value only when written as "Name;", while "Name:" would
    // remove the header.
    line += value.empty() ? ";" : ": ";
    line += value;
    if (!append_line(headers, line)) return Err{make_error(ErrorKind::Builder, request.url)};
  }
  char error_buffer[CURL_ERROR_SIZE] = {0};

  CURL* e = easy.get();
  curl().easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl().easy_setopt(e, CURLOPT_ERRORBUFFER, error_buffer);
  curl().easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl().easy_setopt(e, CURLOPT_USERAGENT, options_.user_agent.c_str());
  curl().easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
  curl().easy_setopt(e, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
  // A proxy's answer to CONNECT is not the server's: a refused tunnel is a failure to send.
  curl().easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl().easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl().easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, open_socket);
  if (options_.ca_file) curl().easy_setopt(e, CURLOPT_CAINFO, options_.ca_file->c_str());
  // Declared outside the block below because curl keeps the pointer, not a copy, and reads the
  // list during the transfer.
  Slist connect_to;
  if (const TestRoutes* routes = test_routes()) {
    for (const auto& rule : routes->connect_to) {
      if (!append_line(connect_to, rule)) return Err{make_error(ErrorKind::Builder, request.url)};
    }
    if (connect_to) curl().easy_setopt(e, CURLOPT_CONNECT_TO, connect_to.get());
    // A CA file from the client's own options wins over the one from the test routes.
    if (!options_.ca_file && routes->ca_file) curl().easy_setopt(e, CURLOPT_CAINFO, routes->ca_file->c_str());
  }
  if (options_.follow_redirects) {
    curl().easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    // One redirect beyond ten ends the transfer, reported as ErrorKind::Redirect.
    curl().easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    // An https download never falls back to plain http through a redirect.
    const bool https = ascii_lower(request.url).starts_with("https:");
    curl().easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");
  }
  if (request.method == "GET") {
    curl().easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    // Tells curl to expect no body after the head, which a renamed GET would wait for.
    curl().easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    curl().easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  // POST and PUT set a body even when it is empty, so the request still states a length of 0. curl
  // does not copy the bytes; `request` must stay unchanged until the return. The explicit size
  // lets the body contain zero bytes.
  if (!request.body.empty() || request.method == "POST" || request.method == "PUT") {
    curl().easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data());
    curl().easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  if (headers) curl().easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  // Sizes curl's buffer after the pieces, within limits: a piece size of 100 asks for 1024, 65536
  // is used as it is, and larger sizes stop at 524288.
  curl().easy_setopt(e, CURLOPT_BUFFERSIZE,
                     static_cast<long>(std::clamp<size_t>(t.piece_size, 1024, size_t{512} * 1024)));
  curl().easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header_line);
  curl().easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl().easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body_data);
  curl().easy_setopt(e, CURLOPT_WRITEDATA, &t);

  if (curl().multi_add_handle(multi.get(), e) != CURLM_OK) return Err{make_error(ErrorKind::Builder, request.url)};
  // Declared after both handles, so it is destroyed first and takes the easy handle out of the
  // multi handle before either is cleaned up, on every return below.
  struct Detach {
    CURLM* multi;
    CURL* easy;
    ~Detach() { curl().multi_remove_handle(multi, easy); }
  } detach{multi.get(), e};

  const auto start = Clock::now();
  auto window_start = start;
  uint64_t window_bytes = 0;
  const auto window = std::max(options_.stall_window.value_or(Milliseconds(0)), Milliseconds(1));
  // Asks for one byte per second of the window, and at least one: 30000 ms need 30 bytes, while
  // 500 ms divide to 0 and are raised to 1.
  const uint64_t window_minimum = std::max<uint64_t>(1, static_cast<uint64_t>(window.count() / 1000));

  // The head's url is filled only on delivery, so earlier failures name the requested url and
  // later ones the url reached after redirects.
  auto failure_url = [&] { return t.head.url.empty() ? request.url : t.head.url; };
  auto phase_kind = [&] { return t.head_delivered ? ErrorKind::Body : ErrorKind::Send; };

  while (true) {
    int running = 0;
    curl().multi_perform(multi.get(), &running);
    int queued = 0;
    if (CURLMsg* message = curl().multi_info_read(multi.get(), &queued); message && message->msg == CURLMSG_DONE) {
      CURLcode code = message->data.result;
      if (code == CURLE_OK) return {};
      // Checked before the code is read, since a handler's refusal reaches this point as a write
      // error from curl.
      if (t.stopped) return Err{make_error(ErrorKind::Stopped, failure_url())};
      std::string cause = error_buffer[0] ? error_buffer : curl().easy_strerror(code);
      long redirects = 0;
      curl().easy_getinfo(e, CURLINFO_REDIRECT_COUNT, &redirects);
      // An unsupported protocol counts as a redirect failure only after a redirect; on the first
      // url it stays a failure to send.
      if (code == CURLE_TOO_MANY_REDIRECTS || (redirects > 0 && code == CURLE_UNSUPPORTED_PROTOCOL)) {
        return Err{make_error(ErrorKind::Redirect, failure_url(), cause)};
      }
      auto error = make_error(phase_kind(), failure_url(), cause);
      // This also covers the connect timeout set above, which curl enforces itself.
      error.timed_out = code == CURLE_OPERATION_TIMEDOUT;
      error.closed_early = code == CURLE_PARTIAL_FILE;
      return Err{error};
    }
    if (running == 0 && queued == 0) {
      // Finished without a completion message; treat as done.
      return {};
    }
    // Comes after the completion check, so a transfer that has just finished is reported as
    // finished even if it was cancelled meanwhile.
    if (cancelled()) return Err{make_error(ErrorKind::Cancelled, failure_url())};

    const auto now = Clock::now();
    if (options_.request_timeout) {
      // The limit starts anew when the head arrives: with 30 s, the head may take up to 30 s,
      // redirects included, and the body another 30 s.
      const auto since = t.head_delivered ? t.head_time : start;
      if (now - since >= *options_.request_timeout) {
        auto error = make_error(phase_kind(), failure_url(), "operation timed out");
        error.timed_out = true;
        return Err{error};
      }
    }
    if (options_.stall_window && now - window_start >= window) {
      // Compares the bytes since the window began, headers included. The first window opens before
      // connecting, so a server slow to answer can count as stalled too. A window that passes
      // starts the next one from the current count.
      if (t.bytes - window_bytes < window_minimum) {
        auto error = make_error(phase_kind(), failure_url(), "the transfer stalled");
        error.stalled = true;
        return Err{error};
      }
      window_start = now;
      window_bytes = t.bytes;
    }
    // Wakes early on socket activity; otherwise the 50 ms bound how long a cancellation or a time
    // limit goes unnoticed.
    curl().multi_poll(multi.get(), nullptr, 0, 50, nullptr);
  }
}

// Returns the whole response whatever its status; on an error the partial body is dropped.
Result<Response, Error> Client::fetch(const Request& request, size_t cap) const {
  Response response;
  bool too_long = false;
  auto result = stream(
      request,
      [&](const ResponseHead& head) {
        response.head = head;
        return true;
      },
      [&](std::string_view piece) {
        // Checked before appending, so the body never grows past `cap`. With a cap of 10 and 8
        // bytes held, a piece of 2 fits and one of 3 stops the transfer.
        if (response.body.size() + piece.size() > cap) {
          too_long = true;
          return false;
        }
        response.body.append(piece);
        return true;
      },
      65'536);
  if (!result.ok()) {
    Error error = result.error();
    // The refusal above comes back as ErrorKind::Stopped, so the flag is what turns it into a
    // decode error with its cause.
    if (too_long) {
      error = make_error(ErrorKind::Decode, response.head.url.empty() ? request.url : response.head.url,
                         "the body is too long");
    } else if (error.kind == ErrorKind::Body) {
      // A failure while reading the body is reported as a decoding error. Only the kind and
      // message change; the cause and the flags for timeout, stall and early close stay.
      error.kind = ErrorKind::Decode;
      error.message = format("{} for url ({})", kind_text(ErrorKind::Decode),
                             response.head.url.empty() ? request.url : response.head.url);
    }
    return Err{error};
  }
  return response;
}

}  // namespace tuvo::http

/*
 * Runs HTTP requests for the page as background transfers that the page follows by a numeric id.
 * "fetch" checks the arguments and the scope, stores a shared request record and starts the
 * transfer; "fetch_send" waits for the response head and "fetch_read_body" takes the body in
 * chunks. The transfer and the readers meet only in that record, under its mutex and condition
 * variable. A record stays in the map until its body is read to the end, a waiting command fails,
 * or it is cancelled. Setup must succeed before commands are served.
 */
#include "shell/plugins/http_plugin.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>

#include "base/ascii.h"
#include "base/format.h"
#include "http/client.h"
#include "shell/app.h"
#include "shell/plugins/http_scope.h"

namespace tuvo::shell {
namespace {

using namespace std::chrono_literals;

// The page reads the body piece by piece; a transfer waits when this much is unread.
constexpr size_t kMaxUnreadBytes = 1 << 20;
// Counts records in the map, so a finished transfer whose body was not read to the end still takes
// a place.
constexpr size_t kMaxOpenRequests = 32;

// Headers the client sets itself; a page must not be able to split or redirect the request.
bool forbidden_header(std::string_view name) {
  const std::string low = ascii_lower(name);
  return low == "host" || low == "content-length" || low == "transfer-encoding" || low == "connection" ||
         low == "upgrade" || low == "te" || low == "trailer" || low == "expect";
}

// A header name or method must be an HTTP token: "X-Id" passes, while "X Id", "a:b" and the empty
// string do not.
bool header_token(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
  });
}

// A line break or a zero byte could end the header line early and let the rest pass for another
// header. An empty value is accepted.
bool header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](unsigned char c) { return c == '\r' || c == '\n' || c == 0; });
}

// One request from the page, shared by its transfer and the commands that read it.
struct PageRequest {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<http::ResponseHead> head;
  std::deque<std::string> pieces;
  // The sum of the sizes of the strings in pieces; both change together under the mutex.
  size_t unread = 0;
  bool finished = false;
  std::optional<std::string> error;
  // Atomic because it is set and polled without the mutex, also by the client through the pointer
  // in http::Request.
  std::atomic<bool> cancel{false};
};

// Headers go out as pairs, since a JSON object would keep just one value for a repeated name.
Json head_json(const http::ResponseHead& head) {
  Json headers = Json::array();
  for (const auto& [name, value] : head.headers) headers.push_back(Json::array({name, value}));
  return {{"status", head.status}, {"statusText", head.reason}, {"url", head.url}, {"headers", headers}};
}

// Gives nothing for a missing, negative or non-integer id: 3 is accepted, -1 and "3" are not.
std::optional<uint64_t> rid_of(const Json& args) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find("rid");
  if (it == args.end() || !it->is_number_integer() || it->get<int64_t>() < 0) return std::nullopt;
  return it->get<uint64_t>();
}

}  // namespace

struct HttpPlugin::Impl : std::enable_shared_from_this<HttpPlugin::Impl> {
  std::vector<std::string> scope_patterns;
  std::optional<HttpScope> scope;
  std::optional<http::Client> client;
  std::mutex mutex;
  std::map<uint64_t, std::shared_ptr<PageRequest>> requests;
  uint64_t next_rid = 1;

  std::shared_ptr<PageRequest> find(uint64_t rid) {
    std::lock_guard lock(mutex);
    auto it = requests.find(rid);
    return it == requests.end() ? nullptr : it->second;
  }
  // Takes the record out of the map first, so new commands no longer find it, then signals whoever
  // still holds it. The shared pointer keeps the record alive for a transfer or reader that is
  // still using it. An unknown id is ignored.
  void forget(uint64_t rid) {
    std::shared_ptr<PageRequest> request;
    {
      std::lock_guard lock(mutex);
      auto it = requests.find(rid);
      if (it == requests.end()) return;
      request = it->second;
      requests.erase(it);
    }
    request->cancel.store(true);
    request->changed.notify_all();
  }
  void cancel_all() {
    std::map<uint64_t, std::shared_ptr<PageRequest>> all;
    {
      std::lock_guard lock(mutex);
      // Swapping empties the map in one step, so the signals go out without the plugin's mutex,
      // and a second call finds nothing to do.
      all.swap(requests);
    }
    for (auto& [rid, request] : all) {
      request->cancel.store(true);
      request->changed.notify_all();
    }
  }

  void start(App& app, Invocation& call);
  void send(App& app, Invocation& call);
  void read_body(App& app, Invocation& call);
};

// Everything is validated before a record exists, so a rejected call leaves nothing behind to
// clean up.
void HttpPlugin::Impl::start(App& app, Invocation& call) {
  const Json& args = call.args;
  auto url = args.is_object() && args.contains("url") && args["url"].is_string()
                 ? std::optional(args["url"].get<std::string>())
                 : std::nullopt;
  if (!url) return call.responder.reject("invalid args `url` for command `plugin:http|fetch`");
  // Here args is known to be an object, because a url was found in it; the lookups below rely on
  // that.
  auto checked = scope->check(*url);
  if (!checked) return call.responder.reject(checked.error());

  http::Request request;
  // The address rebuilt from the checked parts is requested, not the page's own text, so the
  // client sees exactly what the scope check saw.
  request.url = checked->text();
  if (args.contains("method") && !args["method"].is_null()) {
    if (!args["method"].is_string() || !header_token(args["method"].get<std::string>())) {
      return call.responder.reject("invalid args `method` for command `plugin:http|fetch`");
    }
    request.method = args["method"].get<std::string>();
    // "post" is sent as "POST". Without a method the default of http::Request stands.
    std::transform(request.method.begin(), request.method.end(), request.method.begin(),
                   [](unsigned char c) { return std::toupper(c); });
  }
  if (args.contains("headers") && !args["headers"].is_null()) {
    if (!args["headers"].is_array())
      return call.responder.reject("invalid args `headers` for command `plugin:http|fetch`");
    for (const auto& pair : args["headers"]) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
        return call.responder.reject("invalid args `headers` for command `plugin:http|fetch`");
      }
      std::string name = pair[0].get<std::string>();
      std::string value = pair[1].get<std::string>();
      if (!header_token(name) || !header_value(value)) {
        return call.responder.reject(format("the header '{}' is not allowed", name));
      }
      // A well-formed header from the reserved list is dropped silently, whereas a malformed one
      // above rejects the whole call.
      if (forbidden_header(name)) continue;
      request.headers.emplace_back(std::move(name), std::move(value));
    }
  }
  if (args.contains("body") && !args["body"].is_null()) {
    if (!args["body"].is_string()) return call.responder.reject("invalid args `body` for command `plugin:http|fetch`");
    request.body = args["body"].get<std::string>();
  }

  auto page_request = std::make_shared<PageRequest>();
  uint64_t rid = 0;
  {
    std::lock_guard lock(mutex);
    // The limit is tested and the record added under one lock, so two calls at once cannot both
    // take the last place.
    if (requests.size() >= kMaxOpenRequests) return call.responder.reject("too many open requests");
    rid = next_rid++;
    requests.emplace(rid, page_request);
  }
  // Points into the record, which the task below also captures, so the flag outlives the transfer.
  request.cancel = &page_request->cancel;
  // The page gets its id before anything is sent; a failed connection therefore shows up in
  // "fetch_send", not here.
  call.responder.resolve(rid);

  // The task keeps the plugin's state, and so the client, alive.
  app.spawn([self = shared_from_this(), page_request, request = std::move(request)] {
    auto on_head = [&](const http::ResponseHead& head) {
      std::lock_guard lock(page_request->mutex);
      page_request->head = head;
      page_request->changed.notify_all();
      return !page_request->cancel.load();
    };
    auto on_body = [&](std::string_view piece) {
      std::unique_lock lock(page_request->mutex);
      // Holds the transfer back while the page is slow to read. The test comes before the piece is
      // added, so the total may pass the limit by one piece: with 1048575 bytes unread, a piece of
      // 16384 still goes in and makes 1064959.
      page_request->changed.wait(lock,
                                 [&] { return page_request->unread < kMaxUnreadBytes || page_request->cancel.load(); });
      if (page_request->cancel.load()) return false;
      page_request->pieces.emplace_back(piece);
      page_request->unread += piece.size();
      page_request->changed.notify_all();
      return true;
    };
    auto streamed = self->client->stream(request, on_head, on_body);
    std::lock_guard lock(page_request->mutex);
    if (!streamed && !page_request->cancel.load()) page_request->error = streamed.error().message;
    // A cancelled request ends with this message even if the stream itself reported success.
    if (page_request->cancel.load() && !page_request->error) page_request->error = "the request was cancelled";
    page_request->finished = true;
    page_request->changed.notify_all();
  });
}

void HttpPlugin::Impl::send(App& app, Invocation& call) {
  auto rid = rid_of(call.args);
  if (!rid) return call.responder.reject("invalid args `rid` for command `plugin:http|fetch_send`");
  auto request = find(*rid);
  if (!request) return call.responder.reject(format("no request with the id {}", *rid));
  app.spawn([self = shared_from_this(), request, rid = *rid, responder = call.responder] {
    std::unique_lock lock(request->mutex);
    request->changed.wait(lock,
                          [&] { return request->head.has_value() || request->finished || request->cancel.load(); });
    // A head is delivered even when the transfer has failed since; that error then reaches the
    // page through "fetch_read_body".
    if (request->head && !request->cancel.load()) {
      responder.resolve(head_json(*request->head));
      return;
    }
    std::string error = request->cancel.load() ? std::string("the request was cancelled")
                                               : request->error.value_or("the request ended without an answer");
    // The record's mutex is released before forget() takes the plugin's, so the two are never held
    // together and cannot deadlock.
    lock.unlock();
    self->forget(rid);
    responder.reject(error);
  });
}

void HttpPlugin::Impl::read_body(App& app, Invocation& call) {
  auto rid = rid_of(call.args);
  if (!rid) return call.responder.reject("invalid args `rid` for command `plugin:http|fetch_read_body`");
  auto request = find(*rid);
  if (!request) return call.responder.reject(format("no request with the id {}", *rid));
  app.spawn([self = shared_from_this(), request, rid = *rid, responder = call.responder] {
    std::unique_lock lock(request->mutex);
    request->changed.wait(lock,
                          [&] { return !request->pieces.empty() || request->finished || request->cancel.load(); });
    // Waiting pieces are handed out before an error or the end is reported, so what arrived ahead
    // of a failure is not lost.
    if (!request->pieces.empty()) {
      std::string bytes;
      // Joins whole pieces until the limit is reached; the last one may carry the answer past it.
      while (!request->pieces.empty() && bytes.size() < kMaxUnreadBytes) {
        bytes += request->pieces.front();
        request->pieces.pop_front();
      }
      request->unread -= bytes.size();
      // Wakes a transfer that is waiting for room.
      request->changed.notify_all();
      lock.unlock();
      responder.resolve_bytes(std::move(bytes));
      return;
    }
    std::optional<std::string> error = request->error;
    // With no pieces and the transfer unfinished, only a cancel can have ended the wait.
    if (!request->finished) error = "the request was cancelled";
    lock.unlock();
    self->forget(rid);
    if (error) {
      responder.reject(*error);
    } else {
      // The end is marked by the header as well as the empty body, and the record has been
      // forgotten, so another read with this id is rejected.
      responder.resolve_bytes("", {{"x-tuvo-eof", "1"}});
    }
  });
}

HttpPlugin::HttpPlugin(std::vector<std::string> scope) : impl_(std::make_shared<Impl>()) {
  impl_->scope_patterns = std::move(scope);
}

HttpPlugin::~HttpPlugin() {
  impl_->cancel_all();
}

Status HttpPlugin::setup(App& /*app*/) {
  auto scope = HttpScope::create(impl_->scope_patterns);
  if (!scope) return Err{scope.error()};
  impl_->scope = std::move(*scope);
  http::ClientOptions options;
  // Only the first address is checked against the scope; a redirect followed by the client would
  // reach one that was not.
  options.follow_redirects = false;
  auto client = http::Client::create(options);
  if (!client) return fail(format("HTTP client for the page: {}", client.error().message));
  impl_->client.emplace(std::move(*client));
  return {};
}

bool HttpPlugin::handle(App& app, std::string_view command, Invocation& call) {
  // Setup fills the scope first and the client last, so a client implies a scope and start() may
  // use both untested.
  if (!impl_->client) {
    call.responder.reject("the HTTP plugin is not set up");
    return true;
  }
  if (command == "fetch") {
    impl_->start(app, call);
  } else if (command == "fetch_send") {
    impl_->send(app, call);
  } else if (command == "fetch_read_body") {
    impl_->read_body(app, call);
  } else if (command == "fetch_cancel" || command == "fetch_cancel_body") {
    auto rid = rid_of(call.args);
    if (!rid) {
      call.responder.reject(format("invalid args `rid` for command `plugin:http|{}`", command));
    } else {
      impl_->forget(*rid);
      call.responder.resolve(nullptr);
    }
  } else {
    // An unknown command leaves the responder unanswered, for the caller to deal with.
    return false;
  }
  return true;
}

void HttpPlugin::on_exit(App& /*app*/) {
  impl_->cancel_all();
}

}  // namespace tuvo::shell

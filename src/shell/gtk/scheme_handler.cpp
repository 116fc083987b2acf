/*
 * Answers requests on the app's own URI scheme: paths under the command prefix become invocations
 * for the framework, and other GET or HEAD requests are looked up among the assets. A command call
 * first passes the checks in handle_ipc. Its body is then gathered in a PendingCall, by
 * non-blocking reads while data is ready and by asynchronous reads after that, until hand_over
 * builds the invocation and gives it a responder. The shared context is held weakly between these
 * steps, so a call still being read does not keep it alive.
 */
#include "shell/gtk/scheme_handler.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

#include "base/ascii.h"
#include "base/format.h"
#include "shell/gtk/bridge_rules.h"
#include "shell/gtk/main_context.h"
#include "shell/log.h"

namespace tuvo::shell::gtk {
namespace {

constexpr std::string_view kLogTarget = "shell::gtk";
// The most one asynchronous read asks for: 256 * 1024 = 262144 bytes. Larger bodies take several
// rounds through on_body_read.
constexpr gsize kReadChunk = gsize{256} * 1024;

using WeakShared = std::weak_ptr<SharedContext>;

// Sends the reply but leaves the caller's reference to the request alone; whoever holds one still
// has to release it. g_bytes_new copies the body, so `reply` may go away as soon as this returns.
void finish(WebKitURISchemeRequest* request, const HttpReply& reply) {
  GBytes* bytes = g_bytes_new(reply.body.data(), reply.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(reply.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(reply.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, reply.content_type.c_str());
  // The page sees only these headers, so the content type goes in here too.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", reply.content_type.c_str());
  for (const auto& [name, value] : reply.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  // The response takes ownership of the headers here, which is why they are not released below
  // with the other objects.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Header names become lower case, so lookups such as "content-length" work however the name was
// sent. A request without headers gives an empty map.
std::map<std::string, std::string> request_headers(WebKitURISchemeRequest* request) {
  std::map<std::string, std::string> out;
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  if (headers == nullptr) return out;
  soup_message_headers_foreach(
      headers,
      [](const char* name, const char* value, gpointer data) {
        auto& map = *static_cast<std::map<std::string, std::string>*>(data);
        std::string key = ascii_lower(name);
        auto [it, added] = map.emplace(key, value);
        // A repeated header is joined into one value in the order received: "a" and then "b" under
        // the same name become "a, b".
        if (!added) it->second += format(", {}", value);
      },
      &out);
  return out;
}

// One command call whose body is being read.
struct PendingCall {
  WeakShared shared;
  WebKitURISchemeRequest* request = nullptr;  // owned reference
  GInputStream* body = nullptr;               // owned reference
  std::string command;
  std::string label;
  std::map<std::string, std::string> headers;
  std::string data;

  // Not copyable, because the destructor releases both references and a copy would release them a
  // second time.
  PendingCall() = default;
  PendingCall(const PendingCall&) = delete;
  PendingCall& operator=(const PendingCall&) = delete;
  // Either pointer may be null: `body` when the request has none, `request` once hand_over has
  // passed its reference to the responder.
  ~PendingCall() {
    if (body != nullptr) g_object_unref(body);
    if (request != nullptr) g_object_unref(request);
  }
};

// Runs once the whole body is in `data`. The context is locked again here because asynchronous
// reads let the main loop run, and the app may have gone away meanwhile. On the early returns
// `pending` still owns the request and releases it after the reply.
void hand_over(std::unique_ptr<PendingCall> pending) {
  auto shared = pending->shared.lock();
  if (!shared) {
    finish(pending->request, failure_reply(503, "the app is shutting down"));
    return;
  }
  auto call = invocation_from_request(std::move(pending->command), std::move(pending->label),
                                      std::move(pending->headers), std::move(pending->data));
  if (!call) {
    finish(pending->request, failure_reply(400, call.error()));
    return;
  }
  // The answer may come from any thread; the request is finished on the main thread, at once
  // when the answer comes from there (no turn of the main loop in between). The sink runs
  // exactly once and then gives the request's reference back.
  WebKitURISchemeRequest* request = pending->request;
  // Moves the reference from `pending` to the sink below. Without this the destructor would
  // release it when this function returns, while an answer may still be on its way.
  pending->request = nullptr;
  call->responder = Responder([request](Answer answer) {
    if (on_main_thread()) {
      finish(request, reply_for_answer(answer));
      g_object_unref(request);
      return;
    }
    // Only the raw pointer and the answer travel to the main thread; the reply and the release of
    // the request both happen there.
    post_to_main([request, answer = std::move(answer)] {
      finish(request, reply_for_answer(answer));
      g_object_unref(request);
    });
  });
  if (shared->hooks.on_invoke) {
    shared->hooks.on_invoke(std::move(*call));
  } else {
    // Rejecting through the responder finishes and releases the request on the same path as an
    // ordinary answer. `call` has not been moved from in this branch, so its command can still be
    // named.
    call->responder.reject(format("Command {} not found", call->command));
  }
}

// Declared early because on_body_read and read_more refer to each other: each chunk that arrives
// starts the next read.
void read_more(std::unique_ptr<PendingCall> pending);

void on_body_read(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes back the ownership that read_more released. From here a plain return destroys the call
  // and drops its references, so the failure branches only have to send their reply first.
  std::unique_ptr<PendingCall> pending(static_cast<PendingCall*>(data));
  GError* error = nullptr;
  GBytes* chunk = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
  if (chunk == nullptr) {
    finish(pending->request, failure_reply(400, format("the request body could not be read: {}",
                                                       error != nullptr ? error->message : "unknown error")));
    if (error != nullptr) g_error_free(error);
    return;
  }
  gsize size = 0;
  const auto* bytes = static_cast<const char*>(g_bytes_get_data(chunk, &size));
  // An empty chunk marks the end of the stream, not a pause, so the body is complete.
  if (size == 0) {
    g_bytes_unref(chunk);
    hand_over(std::move(pending));
    return;
  }
  // Checked before appending, so `data` never grows past the limit; a body of exactly
  // kMaxRequestBody bytes is accepted.
  if (pending->data.size() + size > kMaxRequestBody) {
    g_bytes_unref(chunk);
    finish(pending->request, failure_reply(413, format("the request body is larger than {} bytes", kMaxRequestBody)));
    return;
  }
  pending->data.append(bytes, size);
  g_bytes_unref(chunk);
  read_more(std::move(pending));
}

// Takes what the body holds already without waiting (the engine hands most bodies over in
// memory); false when the request was finished for a failure.
bool read_ready(PendingCall& pending, bool& ended) {
  ended = false;
  // A stream that cannot be polled is left to the asynchronous path: the result is true with
  // `ended` still false.
  if (!G_IS_POLLABLE_INPUT_STREAM(pending.body) ||
      g_pollable_input_stream_can_poll(G_POLLABLE_INPUT_STREAM(pending.body)) == FALSE) {
    return true;
  }
  auto* stream = G_POLLABLE_INPUT_STREAM(pending.body);
  char buffer[16384];
  while (true) {
    GError* error = nullptr;
    // Reads until the end, a failure or a would-block. An in-memory body of 20000 bytes comes as
    // 16384, then 3616, then 0, which sets `ended`.
    const gssize n = g_pollable_input_stream_read_nonblocking(stream, buffer, sizeof buffer, nullptr, &error);
    if (n < 0) {
      // Would-block is reported as an error but only means that more comes later. What was read
      // stays in `data`, and read_more carries on from there.
      const bool later = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK) != FALSE;
      if (!later) {
        finish(pending.request, failure_reply(400, format("the request body could not be read: {}", error->message)));
      }
      g_error_free(error);
      return later;
    }
    if (n == 0) {
      ended = true;
      return true;
    }
    if (pending.data.size() + static_cast<size_t>(n) > kMaxRequestBody) {
      finish(pending.request, failure_reply(413, format("the request body is larger than {} bytes", kMaxRequestBody)));
      return false;
    }
    pending.data.append(buffer, static_cast<size_t>(n));
  }
}

void read_more(std::unique_ptr<PendingCall> pending) {
  // Fetched before the call below, because the order in which arguments are evaluated is
  // unspecified and release() empties `pending`.
  GInputStream* body = pending->body;
  g_input_stream_read_bytes_async(body, kReadChunk, G_PRIORITY_DEFAULT, nullptr, on_body_read, pending.release());
}

// Refuses a call before reading its body where it can. The label is found from the web view that
// sent the request, not from anything the page wrote, so a page cannot name another window as the
// sender.
void handle_ipc(WebKitURISchemeRequest* request, const SharedContext& shared, const WeakShared& weak,
                std::string_view path, std::string_view method) {
  auto label = shared.label_of(webkit_uri_scheme_request_get_web_view(request));
  if (!label) {
    finish(request, failure_reply(403, "the call did not come from an app window"));
    return;
  }
  if (method != "POST") {
    finish(request, failure_reply(405, "commands are sent with POST"));
    return;
  }
  auto command = ipc_command_from_path(path);
  if (!command) {
    finish(request, failure_reply(400, "the call names no command"));
    return;
  }
  auto pending = std::make_unique<PendingCall>();
  pending->shared = weak;
  // Holds a reference of its own, since reading and answering may go on after the scheme callback
  // has returned.
  pending->request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
  pending->command = std::move(*command);
  pending->label = std::move(*label);
  pending->headers = request_headers(request);
  auto length = pending->headers.find("content-length");
  // Turns away a body declared too large without reading it. The header may be absent, or not a
  // number, which strtoull reads as 0, so the readers count the bytes as well.
  if (length != pending->headers.end() && std::strtoull(length->second.c_str(), nullptr, 10) > kMaxRequestBody) {
    finish(request, failure_reply(413, format("the request body is larger than {} bytes", kMaxRequestBody)));
    return;
  }
  pending->body = webkit_uri_scheme_request_get_http_body(request);
  if (pending->body == nullptr) {
    hand_over(std::move(pending));
    return;
  }
  bool ended = false;
  // False means the reply has already been sent; returning releases the call.
  if (!read_ready(*pending, ended)) return;
  if (ended) {
    hand_over(std::move(pending));
    return;
  }
  read_more(std::move(pending));
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& weak = *static_cast<WeakShared*>(data);
  auto shared = weak.lock();
  if (!shared) {
    finish(request, failure_reply(503, "the app is shutting down"));
    return;
  }
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  const char* raw_method = webkit_uri_scheme_request_get_http_method(request);
  const std::string_view path = raw_path != nullptr ? raw_path : "";
  const std::string_view method = raw_method != nullptr ? raw_method : "GET";
  if (uri == nullptr || !is_app_host_uri(uri)) {
    finish(request, HttpReply{404, "text/plain", "not found", {}});
    return;
  }
  // Tested before the method check below, so a command path with a wrong method gets handle_ipc's
  // reply instead of the asset one. substr shortens itself for a path shorter than the prefix.
  if (path.substr(0, kIpcPath.size()) == kIpcPath) {
    handle_ipc(request, *shared, weak, path, method);
    return;
  }
  if (method != "GET" && method != "HEAD") {
    finish(request, HttpReply{405, "text/plain", "method not allowed", {}});
    return;
  }
  HttpReply reply = reply_for_asset(shared->assets, path, shared->config.content_security_policy);
  if (reply.status == 404) log::debug(kLogTarget, "no asset at {}", path);
  finish(request, reply);
}

}  // namespace

void register_app_scheme(WebKitWebContext* context, const std::weak_ptr<SharedContext>& shared) {
  const std::string scheme(kScheme);
  // The callback needs a stable pointer, so the weak reference is copied to the heap; the last
  // argument deletes it when WebKit drops the registration.
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_scheme_request, new WeakShared(shared),
                                         [](gpointer data) { delete static_cast<WeakShared*>(data); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
}

}  // namespace tuvo::shell::gtk

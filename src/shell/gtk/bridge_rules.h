#pragma once
// The page bridge's decisions, free of GTK and WebKit: which addresses belong to the app, how a
// command call is read from a request and how answers and assets become HTTP replies.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "shell/assets.h"
#include "shell/invocation.h"

namespace tuvo::shell::gtk {

// The largest request body a page may send with one command.
inline constexpr size_t kMaxRequestBody = size_t{64} << 20;

// The answer header that tells the page whether the command succeeded.
inline constexpr std::string_view kOkHeader = "x-tuvo-ok";

struct HttpReply {
  int status = 200;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // besides Content-Type
};

// True for addresses on the app's own origin (and the empty document), where the web views may
// navigate; everything else is refused.
bool is_app_uri(std::string_view uri);

// Whether a scheme request is addressed to the app's host at all ("tuvo://localhost/...").
bool is_app_host_uri(std::string_view uri);

// Decodes %XX escapes; nothing when an escape is malformed or decodes to a NUL byte.
std::optional<std::string> percent_decode(std::string_view text);

// The command named by an IPC path ("/__tuvo_ipc/plugin%3Aevent%7Cemit" -> "plugin:event|emit"),
// nothing when the path is not an IPC path or names no command.
std::optional<std::string> ipc_command_from_path(std::string_view path);

// "Application/JSON; charset=utf-8" -> "application/json".
std::string media_type(std::string_view content_type);

// Builds the call from what the page sent: a JSON body when the content type is JSON (an empty
// body means no arguments), raw bytes with the headers otherwise. The label is the web view's.
Result<Invocation> invocation_from_request(std::string command, std::string window_label,
                                           std::map<std::string, std::string> headers, std::string body);

// The HTTP reply carrying a command's answer.
HttpReply reply_for_answer(const Answer& answer);
// A failure reply with a JSON message, for calls that never reached a command.
HttpReply failure_reply(int status, std::string_view message);

// The reply for a GET of `path` on the app's origin: the asset with its MIME type (and the
// content security policy on HTML), or 404.
HttpReply reply_for_asset(const AssetServer& assets, std::string_view path, std::string_view csp);

// The local paths in a text/uri-list of dropped files (non-file URIs are left out).
std::vector<std::string> paths_from_uri_list(std::string_view uri_list);

}  // namespace tuvo::shell::gtk

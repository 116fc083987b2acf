/*
 * Turns page requests into command calls, and answers or assets into HTTP replies, with plain
 * functions that keep no state between calls. A command's path goes through ipc_command_from_path,
 * and the name it yields is joined with headers and body in invocation_from_request. The command's
 * answer goes back through reply_for_answer, and failure_reply takes the same way so that the page
 * reads errors in the same form. Address checks and the reading of dropped file lists stand apart
 * from this path.
 */
#include "shell/gtk/bridge_rules.h"

#include <glib.h>

#include <algorithm>
#include <cctype>

#include "base/ascii.h"
#include "base/format.h"
#include "base/hex.h"
#include "shell/config.h"

namespace tuvo::shell::gtk {
namespace {

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

bool is_app_host_uri(std::string_view uri) {
  const std::string origin = format("{}/", kOrigin);
  return uri == kOrigin || starts_with(uri, origin);
}

bool is_app_uri(std::string_view uri) {
  return uri == "about:blank" || is_app_host_uri(uri);
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // An escape needs two more characters: in "a%4" the sign is at index 1, and 1 + 2 reaches the
    // size of 3, so the text is refused.
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hex_digit_value(text[i + 1]);
    const int lo = hex_digit_value(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // For "%3A" this is 3 * 16 + 10 = 58, a colon.
    const char c = static_cast<char>(hi * 16 + lo);
    if (c == '\0') return std::nullopt;
    out.push_back(c);
    i += 2;
  }
  return out;
}

std::optional<std::string> ipc_command_from_path(std::string_view path) {
  if (!starts_with(path, kIpcPath)) return std::nullopt;
  auto command = percent_decode(path.substr(kIpcPath.size()));
  if (!command || command->empty()) return std::nullopt;
  return command;
}

std::string media_type(std::string_view content_type) {
  return ascii_lower(trim(content_type.substr(0, content_type.find(';'))));
}

Result<Invocation> invocation_from_request(std::string command, std::string window_label,
                                           std::map<std::string, std::string> headers, std::string body) {
  Invocation call;
  call.command = std::move(command);
  call.window_label = std::move(window_label);
  // The lookup is exact, so header names must arrive in lower case for the JSON branch to be
  // taken.
  auto type = headers.find("content-type");
  const bool json = type != headers.end() && media_type(type->second) == "application/json";
  if (json) {
    if (trim(body).empty()) {
      call.args = Json::object();
    } else {
      // With exceptions turned off, a syntax error comes back as a discarded value that has to be
      // tested before use.
      auto parsed = Json::parse(body, nullptr, false);
      if (parsed.is_discarded()) return fail(format("the arguments of {} are not valid JSON", call.command));
      call.args = std::move(parsed);
    }
  } else {
    call.args = nullptr;
    call.raw_body = std::move(body);
  }
  call.headers = std::move(headers);
  return call;
}

HttpReply reply_for_answer(const Answer& answer) {
  HttpReply reply;
  reply.status = answer.ok ? 200 : 400;
  reply.body = answer.body;
  reply.content_type = answer.raw ? "application/octet-stream" : "application/json";
  reply.headers.emplace_back(std::string(kOkHeader), answer.ok ? "1" : "0");
  reply.headers.emplace_back("Access-Control-Expose-Headers", std::string(kOkHeader));
  reply.headers.emplace_back("Cache-Control", "no-store");
  if (answer.raw) {
    for (const auto& [name, value] : answer.headers) {
      // The reply sets these two itself, so a raw answer can neither add a second type nor
      // contradict the success flag.
      if (media_type(name) == "content-type" || ascii_lower(name) == kOkHeader) continue;
      reply.headers.emplace_back(name, value);
    }
  }
  return reply;
}

HttpReply failure_reply(int status, std::string_view message) {
  // Going through reply_for_answer gives the failure flag and the JSON type; its status of 400 is
  // then replaced.
  HttpReply reply = reply_for_answer(Answer{false, Json(std::string(message)).dump(), false, {}});
  reply.status = status;
  return reply;
}

HttpReply reply_for_asset(const AssetServer& assets, std::string_view path, std::string_view csp) {
  auto served = assets.serve(path);
  if (!served) return HttpReply{404, "text/plain", "not found", {}};
  HttpReply reply;
  reply.content_type = served->mime_type;
  reply.body = std::move(served->body);
  reply.headers.emplace_back("X-Content-Type-Options", "nosniff");
  if (reply.content_type == "text/html" && !csp.empty()) {
    reply.headers.emplace_back("Content-Security-Policy", std::string(csp));
  }
  return reply;
}

std::vector<std::string> paths_from_uri_list(std::string_view uri_list) {
  std::vector<std::string> paths;
  while (!uri_list.empty()) {
    const size_t end = uri_list.find('\n');
    std::string_view line = trim(uri_list.substr(0, end));
    // The rest is cut off before the skips below, so blank and comment lines still move the loop
    // on. Without a further newline the rest is empty and the loop ends.
    uri_list = end == std::string_view::npos ? std::string_view() : uri_list.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    const std::string uri(line);
    char* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
    if (path == nullptr) continue;
    paths.emplace_back(path);
    g_free(path);
  }
  return paths;
}

}  // namespace tuvo::shell::gtk

/*
 * Turns URL text into checked parts and decides whether a request may go to them. Scope patterns
 * and requested URLs go through the same parser, so both sides are compared in one form:
 * lower-case scheme and host, explicit port, path starting with "/". A scope is built once from
 * its patterns and then only read by the check, which hands back the parsed parts instead of the
 * caller's text. With no patterns, every URL is refused.
 */
#include "shell/plugins/http_scope.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "base/ascii.h"
#include "base/format.h"
#include "base/percent_encoding.h"

namespace tuvo::shell {
namespace {

// What no part of an address holds, written out or percent-encoded: decoded by the server, a
// line break would split the request, a space end its first line and a backslash part folders.
bool refused_byte(unsigned char c) {
  // Taking the byte as unsigned matters: as a negative signed char, a UTF-8 byte above 0x7f would
  // count as below 0x20.
  return c <= 0x20 || c == 0x7f || c == '\\';
}

bool plain_text(std::string_view text) {
  return std::none_of(text.begin(), text.end(), refused_byte);
}

bool valid_host(std::string_view host) {
  if (host.empty()) return false;
  return std::all_of(host.begin(), host.end(), [](unsigned char c) { return std::isalnum(c) || c == '.' || c == '-'; });
}

}  // namespace

std::string ParsedUrl::text() const {
  return format("{}://{}:{}{}", scheme, host, port, path);
}

Result<ParsedUrl> parse_http_url(std::string_view url) {
  if (!plain_text(url)) return fail("the URL holds spaces, backslashes or control characters");
  if (has_encoded_byte(url, refused_byte)) {
    return fail("the URL holds percent-encoded spaces, backslashes or control characters");
  }
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return fail("the URL has no scheme");
  ParsedUrl parsed;
  parsed.scheme = ascii_lower(url.substr(0, scheme_end));
  if (parsed.scheme != "http" && parsed.scheme != "https")
    return fail(format("the scheme '{}' is not allowed", parsed.scheme));
  std::string_view rest = url.substr(scheme_end + 3);
  // The fragment stays in the page.
  rest = rest.substr(0, rest.find('#'));
  const auto authority_end = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view path = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  if (authority.find('@') != std::string_view::npos) return fail("user names in URLs are not allowed");
  std::string_view host = authority;
  parsed.port = parsed.scheme == "https" ? 443 : 80;
  // An IPv6 address never gets through: "[::1]" fails here because "1]" is no port, and "[::1]:80"
  // fails on the brackets in its host.
  if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    std::string_view port_text = authority.substr(colon + 1);
    int port = 0;
    auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // from_chars stops at the first non-digit without an error, so the end is compared too;
    // otherwise "80x" would pass as 80.
    if (port_text.empty() || error != std::errc() || end != port_text.data() + port_text.size() || port < 1 ||
        port > 65535) {
      return fail("the URL's port is not a number from 1 to 65535");
    }
    parsed.port = port;
  }
  if (!valid_host(host)) return fail("the URL's host is not a plain name or IPv4 address");
  parsed.host = ascii_lower(host);
  parsed.path = path.empty() ? "/" : std::string(path);
  if (parsed.path.front() == '?') parsed.path = "/" + parsed.path;
  return parsed;
}

Result<HttpScope> HttpScope::create(const std::vector<std::string>& patterns) {
  HttpScope scope;
  for (const auto& text : patterns) {
    std::string_view pattern = text;
    bool any_rest = false;
    if (!pattern.empty() && pattern.back() == '*') {
      any_rest = true;
      pattern.remove_suffix(1);
    }
    auto base = parse_http_url(pattern);
    if (!base) return fail(format("bad scope pattern '{}': {}", text, base.error()));
    scope.patterns_.push_back({std::move(*base), any_rest});
  }
  return scope;
}

Result<ParsedUrl> HttpScope::check(std::string_view url) const {
  auto parsed = parse_http_url(url);
  if (!parsed) return fail(format("url not allowed: {}", parsed.error()));
  for (const auto& pattern : patterns_) {
    if (parsed->scheme != pattern.base.scheme || parsed->host != pattern.base.host ||
        parsed->port != pattern.base.port) {
      continue;
    }
    const bool path_ok =
        pattern.any_rest ? parsed->path.starts_with(pattern.base.path) : parsed->path == pattern.base.path;
    // A ".." segment could climb out of a path prefix once the server normalises it.
    if (path_ok && parsed->path.find("/..") == std::string::npos && parsed->path.find("%2e") == std::string::npos &&
        parsed->path.find("%2E") == std::string::npos) {
      return parsed;
    }
  }
  return fail(format("url not allowed on the configured scope: {}", url));
}

}  // namespace tuvo::shell

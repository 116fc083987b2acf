/*
 * Fetches a repository's newest release and vets the strings in it before they are used. The fetch
 * streams the body into a capped buffer, sorts out the HTTP status, and only then hands the
 * complete text to the parser, which checks member types before it copies anything into a Release.
 * The remaining functions keep no state: they build the address prefixes of a repository, test an
 * address against such a prefix, and check asset names and digests. Parsing does not apply those
 * tests, so a parsed Release still holds addresses, names and digests exactly as received.
 */
#include "updates/release.h"

#include <chrono>

#include "base/ascii.h"
#include "base/decimal.h"
#include "base/format.h"
#include "base/percent_encoding.h"
#include "base/text.h"
#include "http/client.h"
#include "models/strict_json.h"

namespace tuvo::updates {
namespace {

using models::JsonNode;
using Type = JsonNode::Type;

constexpr std::string_view kUnreachable = "Tuvo could not reach GitHub. Check your internet connection and try again.";
constexpr std::string_view kUnreadable = "GitHub sent an answer Tuvo could not read.";
// Far more than any release's answer; a longer one is not read.
constexpr size_t kLongestAnswer = 8u << 20;

// A member that must be there with one type.
const JsonNode* required(const JsonNode& object, std::string_view key, Type type) {
  const JsonNode* value = object.member(key);
  return value != nullptr && value->type == type ? value : nullptr;
}

// A member that may be absent (then `fallback`) but must otherwise have one type.
std::optional<const JsonNode*> optional_member(const JsonNode& object, std::string_view key, Type type,
                                               bool null_allowed = false) {
  // The answer has two layers: an empty optional means the wrong type, while an optional holding a
  // null pointer means the key is absent. Callers therefore test the optional first and the
  // pointer inside it second.
  const JsonNode* value = object.member(key);
  if (value == nullptr) return nullptr;
  if (value->type == type || (null_allowed && value->type == Type::Null)) return value;
  return std::nullopt;
}

// One asset that cannot be read makes parse_release drop the whole release, not just that asset.
std::optional<Asset> read_asset(const JsonNode& node) {
  if (node.type != Type::Object) return std::nullopt;
  const JsonNode* name = required(node, "name", Type::String);
  const JsonNode* url = required(node, "browser_download_url", Type::String);
  auto size = optional_member(node, "size", Type::Number);
  auto digest = optional_member(node, "digest", Type::String, true);
  if (name == nullptr || url == nullptr || !size || !digest) return std::nullopt;
  Asset asset{name->text, 0, url->text, std::nullopt};
  // An absent size stays 0, so 0 can also mean that the size is unknown.
  if (*size != nullptr) {
    auto bytes = parse_decimal((*size)->text);
    if (!bytes) return std::nullopt;
    asset.size = *bytes;
  }
  // A null digest passes the lookup above, so the type is tested again here; null and absent both
  // leave the digest empty.
  if (*digest != nullptr && (*digest)->type == Type::String) asset.digest = (*digest)->text;
  return asset;
}

// Only the path is examined, since dots after "?" or "#" do not move through folders. Each segment
// is lower-cased and its "%2e" turned into "." before comparing: "a/%2E./b" gives "a", then "..",
// and answers true, while "v1..2" is an ordinary segment.
bool has_dot_segment(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  while (true) {
    auto slash = url.find('/');
    std::string raw = ascii_lower(url.substr(0, slash));
    std::string segment;
    for (size_t at = 0; at < raw.size();) {
      // Near the end of the text compare() looks at fewer than three characters, so a cut-off "%2"
      // is copied as it stands.
      if (raw.compare(at, 3, "%2e") == 0) {
        segment += '.';
        at += 3;
      } else {
        segment += raw[at++];
      }
    }
    if (segment == "." || segment == "..") return true;
    // The end is tested after the segment, so a closing ".." without a slash is still caught.
    if (slash == std::string_view::npos) return false;
    url.remove_prefix(slash + 1);
  }
}

}  // namespace

std::optional<Release> parse_release(std::string_view text) {
  // JSON is UTF-8: anything else is not an answer of the API.
  if (!text::is_valid_utf8(text)) return std::nullopt;
  auto document = models::parse_strict_json(text);
  if (!document.ok() || document->type != Type::Object) return std::nullopt;
  const JsonNode& root = document.value();
  const JsonNode* tag = required(root, "tag_name", Type::String);
  const JsonNode* page = required(root, "html_url", Type::String);
  auto assets = optional_member(root, "assets", Type::Array);
  auto draft = optional_member(root, "draft", Type::Boolean);
  auto prerelease = optional_member(root, "prerelease", Type::Boolean);
  auto body = optional_member(root, "body", Type::String, true);
  // Everything is checked here before the first dereference below; absent optional members pass.
  if (tag == nullptr || page == nullptr || !assets || !draft || !prerelease || !body) return std::nullopt;

  Release release;
  release.tag_name = tag->text;
  release.html_url = page->text;
  if (*assets != nullptr) {
    for (const auto& item : (*assets)->items) {
      auto asset = read_asset(item);
      if (!asset) return std::nullopt;
      release.assets.push_back(std::move(*asset));
    }
  }
  // An absent flag counts as false.
  release.draft = *draft != nullptr && (*draft)->boolean;
  release.prerelease = *prerelease != nullptr && (*prerelease)->boolean;
  if (*body != nullptr && (*body)->type == Type::String) release.body = (*body)->text;
  return release;
}

Result<std::optional<Release>> fetch_latest_release_record(const ReleaseSites& sites, std::string_view repository,
                                                           std::string_view user_agent) {
  http::ClientOptions options;
  options.user_agent = std::string(user_agent);
  options.connect_timeout = std::chrono::seconds(10);
  options.request_timeout = std::chrono::seconds(20);
  // A renamed repository answers with a redirect; https never falls back to http.
  options.follow_redirects = true;
  auto client = http::Client::create(options);
  if (!client.ok()) return fail(client.error().message);

  http::Request request;
  request.url = format("{}/repos/{}/releases/latest", sites.api_base, repository);
  request.headers.emplace_back("Accept", "application/vnd.github+json");
  int status = 0;
  std::string body;
  bool too_long = false;
  // The head callback records the status and accepts a body only for 200, so error pages are never
  // collected.
  auto streamed = client->stream(
      request,
      [&](const http::ResponseHead& head) {
        status = head.status;
        return status == 200;
      },
      [&](std::string_view piece) {
        // Tested before appending, so the buffer never exceeds the limit; a body of exactly
        // 8388608 bytes is still accepted.
        if (body.size() + piece.size() > kLongestAnswer) {
          too_long = true;
          return false;
        }
        body.append(piece);
        return true;
      });
  // The order matters: the status and the size limit are judged before the stream's own result, so
  // a body turned down by a callback gets its specific message whatever the stream reports. A
  // status still at 0 means no response head arrived.
  if (status == 0) return fail(std::string(kUnreachable));
  if (status == 404) return std::optional<Release>();
  if (status == 403 || status == 429)
    return fail("GitHub is asking Tuvo to slow down. Please try again in a little while.");
  if (status != 200) return fail(format("GitHub answered with an error (HTTP {}).", status));
  if (too_long) return fail(std::string(kUnreadable));
  // A 200 whose body broke off is reported as a connection failure instead of parsing half a
  // document.
  if (!streamed.ok()) return fail(std::string(kUnreachable));
  auto release = parse_release(body);
  if (!release) return fail(std::string(kUnreadable));
  return std::optional<Release>(std::move(*release));
}

// The closing slash matters to address_is_under: without it, "owner/app" would also match
// "owner/app-other".
std::string release_download_prefix(const ReleaseSites& sites, std::string_view repository) {
  return format("{}/{}/releases/download/", sites.web_base, repository);
}

std::string release_page_prefix(const ReleaseSites& sites, std::string_view repository) {
  return format("{}/{}/", sites.web_base, repository);
}

bool address_is_under(std::string_view url, std::string_view prefix) {
  // The prefix's folder itself, with or without a query, is not anything in it.
  if (!url.starts_with(prefix) || url.size() == prefix.size() || url[prefix.size()] == '?') return false;
  // Read as unsigned, bytes from 0x80 up are not mistaken for values below 0x20.
  for (unsigned char c : url) {
    // A fragment is for the browser alone, so what it names is never what gets fetched.
    if (c < 0x20 || c == 0x7f || c == '\\' || c == '#') return false;
  }
  if (has_encoded_control(url)) return false;
  // has_dot_segment splits at literal slashes only, so "..%2fx" would look like one harmless
  // segment to it; encoded separators are refused first, in either case and in the query too.
  const std::string lower = ascii_lower(url);
  if (lower.find("%2f") != std::string::npos || lower.find("%5c") != std::string::npos) return false;
  return !has_dot_segment(url);
}

// An empty name passes, as do bytes outside ASCII.
bool is_plain_asset_name(std::string_view name) {
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

// The "sha256:" prefix must match in exact case, while the digits may come in either case and are
// returned lower-cased. Skipping its 7 characters must leave exactly 64, so a usable digest is 71
// characters long.
std::optional<std::string> parse_sha256_digest(const Asset& asset) {
  if (!asset.digest || !asset.digest->starts_with("sha256:")) return std::nullopt;
  std::string hex = ascii_lower(std::string_view(*asset.digest).substr(7));
  if (hex.size() != 64) return std::nullopt;
  for (char c : hex) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return hex;
}

}  // namespace tuvo::updates

// The page HTTP scope on any URL text, with the scope the app grants the page. An address that
// passes is on the model server's host and port, climbs no folder, holds no encoded control
// character, space or backslash, passes again when rebuilt, and names the same scheme, host and
// port to the HTTP library as to the check.

#include <curl/curl.h>

#include <memory>
#include <string>

#include "base/percent_encoding.h"
#include "fuzz/fuzz_support.h"
#include "shell/plugins/http_scope.h"

namespace {

using namespace tuvo;

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

std::string curl_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, CURLU_DEFAULT_PORT) != CURLUE_OK) return {};
  std::string out(text);
  curl_free(text);
  return out;
}

// The HTTP library reads the rebuilt address as the check did, or refuses it. (Only for
// addresses in scope: the library reads a host such as "127.1" as 127.0.0.1, which the check
// refuses as a different name, and that refusal is safe.)
void check_library_agrees(const shell::ParsedUrl& parsed) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (curl_url_set(url.get(), CURLUPART_URL, parsed.text().c_str(), 0) != CURLUE_OK) return;
  FUZZ_CHECK(curl_part(url.get(), CURLUPART_SCHEME) == parsed.scheme);
  FUZZ_CHECK(curl_part(url.get(), CURLUPART_HOST) == parsed.host);
  FUZZ_CHECK(curl_part(url.get(), CURLUPART_PORT) == std::to_string(parsed.port));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto scope = shell::HttpScope::create({"http://127.0.0.1:11434/*"});
  FUZZ_CHECK(scope.ok());
  const auto url = fuzz::as_text(data, size);

  if (auto parsed = shell::parse_http_url(url)) {
    auto again = shell::parse_http_url(parsed->text());
    FUZZ_CHECK(again.ok() && again->text() == parsed->text());
    FUZZ_CHECK(!parsed->path.empty() && parsed->path.front() == '/');
  }

  auto checked = scope->check(url);
  if (!checked) {
    FUZZ_CHECK(!checked.error().empty());
    return 0;
  }
  FUZZ_CHECK(checked->scheme == "http" && checked->host == "127.0.0.1" && checked->port == 11434);
  FUZZ_CHECK(checked->path.find("/..") == std::string::npos);
  FUZZ_CHECK(!has_encoded_byte(checked->path, [](unsigned char c) { return c <= 0x20 || c == 0x7f || c == '\\'; }));
  FUZZ_CHECK(scope->check(checked->text()).ok());
  check_library_agrees(*checked);
  return 0;
}

#pragma once
// The page's HTTP scope: which addresses "plugin:http|fetch" may reach. Patterns such as
// "http://127.0.0.1:11434/*" name a scheme, an exact host and port, and a path ("*" matches any
// rest). URLs are parsed and checked before any connection; only URLs whose every part is
// plain (no user info, no backslashes, no spaces or control characters, also percent-encoded
// ones) pass.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tuvo::shell {

struct ParsedUrl {
  std::string scheme;  // lower case
  std::string host;    // lower case
  int port = 0;        // the scheme's default when not written
  std::string path;    // from the first "/", with the query; never empty
  // The address rebuilt from the checked parts: what the client connects to.
  [[nodiscard]] std::string text() const;
};

Result<ParsedUrl> parse_http_url(std::string_view url);

class HttpScope {
 public:
  static Result<HttpScope> create(const std::vector<std::string>& patterns);
  // The checked address to request, or the reason it is refused.
  [[nodiscard]] Result<ParsedUrl> check(std::string_view url) const;

 private:
  struct Pattern {
    ParsedUrl base;
    bool any_rest = false;  // the pattern's path ends with "*"
  };
  std::vector<Pattern> patterns_;
};

}  // namespace tuvo::shell

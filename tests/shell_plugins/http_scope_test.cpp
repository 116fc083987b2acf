#include "shell/plugins/http_scope.h"

#include <gtest/gtest.h>

namespace tuvo::shell {
namespace {

TEST(HttpScope, AllowsOnlyTheModelServerAddress) {
  auto scope = HttpScope::create({"http://127.0.0.1:11434/*"});
  ASSERT_TRUE(scope) << scope.error();
  struct Case {
    const char* url;
    const char* checked;  // nullptr: refused
  };
  for (const Case& c : {
           Case{"http://127.0.0.1:11434/api/tags", "http://127.0.0.1:11434/api/tags"},
           Case{"http://127.0.0.1:11434/", "http://127.0.0.1:11434/"},
           Case{"http://127.0.0.1:11434", "http://127.0.0.1:11434/"},
           Case{"HTTP://127.0.0.1:11434/api/chat?stream=true#top", "http://127.0.0.1:11434/api/chat?stream=true"},
           Case{"http://localhost:11434/api/tags", nullptr},
           Case{"http://127.0.0.1:11435/api/tags", nullptr},
           Case{"https://127.0.0.1:11434/api/tags", nullptr},
           Case{"http://127.0.0.1/api/tags", nullptr},
           Case{"http://127.0.0.1:11434@evil.example/", nullptr},
           Case{"http://evil.example#@127.0.0.1:11434/", nullptr},
           Case{"http://127.0.0.1:11434\\@evil.example/", nullptr},
           Case{"http://127.0.0.1:11434/api/../../etc", nullptr},
           Case{"http://127.0.0.1:11434/%2e%2e/x", nullptr},
           Case{"http://127.0.0.1.:11434/", nullptr},
           Case{"http://0x7f.0.0.1:11434/", nullptr},
           Case{"http://[::1]:11434/", nullptr},
           Case{"http://127.0.0.1:11434/a b", nullptr},
           Case{"http://127.0.0.1:11434/api/chat%0d%0aHost:evil", nullptr},
           Case{"http://127.0.0.1:11434/api/chat%0D%0A", nullptr},
           Case{"http://127.0.0.1:11434/api/tags%00", nullptr},
           Case{"http://127.0.0.1:11434/api/tags%09", nullptr},
           Case{"http://127.0.0.1:11434/api/tags%1F", nullptr},
           Case{"http://127.0.0.1:11434/api/tags%7f", nullptr},
           Case{"http://127.0.0.1:11434/api/tags?q=%0a", nullptr},
           Case{"http://127.0.0.1:11434/api/tags#%0a", nullptr},
           // Encoded, a backslash or a space is still refused: decoded by the server, a backslash
           // may separate folders and a space end the request line.
           Case{"http://127.0.0.1:11434/api%5c..%5ctags", nullptr},
           Case{"http://127.0.0.1:11434/api%5C..%5Ctags", nullptr},
           Case{"http://127.0.0.1:11434/api/tags%20HTTP/1.1", nullptr},
           Case{"http://127.0.0.1:11434/api/tags?q=a%20b", nullptr},
           Case{"http://127.0.0.1:11434/api/tags?q=a%2Bb%7e%80", "http://127.0.0.1:11434/api/tags?q=a%2Bb%7e%80"},
           Case{"http://127.0.0.1:11434/api/tags?q=%2", "http://127.0.0.1:11434/api/tags?q=%2"},
           Case{"http://127.0.0.1:99999/", nullptr},
           Case{"ftp://127.0.0.1:11434/", nullptr},
           Case{"127.0.0.1:11434/api/tags", nullptr},
           Case{"", nullptr},
       }) {
    auto checked = scope->check(c.url);
    if (c.checked == nullptr) {
      EXPECT_FALSE(checked) << c.url << " -> " << checked->text();
    } else {
      ASSERT_TRUE(checked) << c.url << ": " << checked.error();
      EXPECT_EQ(checked->text(), c.checked);
    }
  }
}

TEST(HttpScope, BadPatternIsAnError) {
  EXPECT_FALSE(HttpScope::create({"127.0.0.1:11434/*"}));
}

}  // namespace
}  // namespace tuvo::shell

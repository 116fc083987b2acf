/*
 * Pins the rules by which a release's JSON and its assets' addresses, digests and names are
 * accepted. The tests share no state and need no order, since every input is a literal or is built
 * in the test itself. Two of them parse whole release texts, one that must be read field by field
 * and many that must be refused outright. The other three check the values an asset carries: its
 * download address against a fixed prefix, its digest as a SHA-256, and its name for control
 * characters.
 */
#include "updates/release.h"

#include <gtest/gtest.h>

namespace tuvo::updates {
namespace {

TEST(ParseRelease, ReadsTheApisShape) {
  // Keys the checks below never look at, such as "url" and "author", must not make the parse fail,
  // even when their value is an object.
  auto release = parse_release(R"({
    "url": "ignored", "tag_name": "v0.2.0", "html_url": "https://github.com/quessa-studio/Tuvo/releases/tag/v0.2.0",
    "draft": false, "prerelease": true, "body": "Notes", "author": {"login": "x"},
    "assets": [
      {"name": "tuvo_0.2.0_amd64.deb", "size": 157286400, "digest": "sha256:ab",
       "browser_download_url": "https://github.com/quessa-studio/Tuvo/releases/download/v0.2.0/tuvo_0.2.0_amd64.deb"},
      {"name": "notes.txt", "browser_download_url": "u", "digest": null}
    ]
  } )");
  // ASSERT ends the test here if parsing failed, so the dereferences below never touch an empty
  // result.
  ASSERT_TRUE(release);
  EXPECT_EQ(release->tag_name, "v0.2.0");
  EXPECT_TRUE(release->prerelease);
  EXPECT_FALSE(release->draft);
  EXPECT_EQ(release->body, "Notes");
  ASSERT_EQ(release->assets.size(), 2U);
  EXPECT_EQ(release->assets[0].size, 157286400U);
  EXPECT_EQ(release->assets[0].digest, "sha256:ab");
  // The second asset gives no size, which reads as 0 and not as an error; its null digest reads as
  // no digest.
  EXPECT_EQ(release->assets[1].size, 0U);
  EXPECT_EQ(release->assets[1].digest, std::nullopt);

  // The smallest release used here: a tag and a page address. An absent asset list gives an empty
  // one, and a null body counts as no body.
  auto bare = parse_release(R"({"tag_name":"1.0.0","html_url":"p","body":null})");
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->assets.empty());
  EXPECT_EQ(bare->body, std::nullopt);
}

// One wrong field refuses the whole release, even inside a single asset. Null is refused for
// "draft" and "assets", though a body or digest may be null. A size must be written as a plain
// non-negative integer: 1e3 is refused despite being whole, and 18446744073709551616 is 2^64, one
// more than 64 bits hold. Repeated keys, text after the object, a trailing comma and the byte
// 0xff, which is never valid UTF-8, are refused too.
TEST(ParseRelease, AnythingElseIsUnreadable) {
  const char* cases[] = {
      "",
      "[]",
      R"({"html_url":"p"})",
      R"({"tag_name":"1.0.0"})",
      R"({"tag_name":1,"html_url":"p"})",
      R"({"tag_name":"1.0.0","html_url":"p","draft":null})",
      R"({"tag_name":"1.0.0","html_url":"p","prerelease":"no"})",
      R"({"tag_name":"1.0.0","html_url":"p","assets":null})",
      R"({"tag_name":"1.0.0","html_url":"p","assets":{}})",
      R"({"tag_name":"1.0.0","html_url":"p","body":5})",
      R"({"tag_name":"1.0.0","html_url":"p","assets":[{"name":"a"}]})",
      R"({"tag_name":"1.0.0","html_url":"p","assets":[{"browser_download_url":"u"}]})",
      R"({"tag_name":"1.0.0","html_url":"p","assets":[{"name":"a","browser_download_url":"u","size":-1}]})",
      R"({"tag_name":"1.0.0","html_url":"p","assets":[{"name":"a","browser_download_url":"u","size":1.5}]})",
      R"({"tag_name":"1.0.0","html_url":"p","assets":[{"name":"a","browser_download_url":"u","size":1e3}]})",
      R"({"tag_name":"1.0.0","html_url":"p","assets":[{"name":"a","browser_download_url":"u","size":18446744073709551616}]})",
      R"({"tag_name":"1.0.0","html_url":"p","assets":[{"name":"a","browser_download_url":"u","digest":7}]})",
      R"({"tag_name":"1.0.0","html_url":"p","assets":[5]})",
      R"({"tag_name":"1.0.0","html_url":"p","tag_name":"2.0.0"})",
      R"({"tag_name":"1.0.0","html_url":"p","assets":[{"name":"a","name":"b","browser_download_url":"u"}]})",
      R"({"tag_name":"1.0.0","html_url":"p"} x)",
      "{\"tag_name\":\"1.0.0\",\"html_url\":\"p\"}\n{}",
      "{\"tag_name\":\"1.0.0\",\"html_url\":\"p\",\"body\":\"\xff\"}",
      R"({"tag_name":"1.0.0","html_url":"p",})",
  };
  for (const char* text : cases) {
    EXPECT_FALSE(parse_release(text)) << text;
  }
}

// The match is on exact text, so "tuvo" for "Tuvo" fails. Dots count only as a whole path segment:
// "tuvo..deb" and ".hidden" pass, "./" and ".." do not, also when written as %2e. Encoded slashes
// and backslashes are refused in the same way.
TEST(AddressIsUnder, PrefixAndNothingThatLeadsElsewhere) {
  // The closing slash is part of the prefix, so the same address without it is not under it.
  const std::string prefix = "https://github.com/quessa-studio/Tuvo/releases/download/";
  struct Case {
    std::string url;
    bool under;
  };
  // The NUL case passes its length, 9, because a plain literal would end at the NUL and lose
  // ".deb". Among the last rows, %7e and %80 pass as they lie on either side of the refused %7f,
  // and the incomplete escapes "%0." and "%." are taken as ordinary text.
  const Case cases[] = {
      {prefix + "v0.2.0/tuvo_0.2.0_amd64.deb", true},
      {prefix + "v0.2.0/tuvo..deb", true},
      {prefix + "v0.2.0/.hidden", true},
      {prefix + "v0.2.0/a.deb?x=1", true},
      // The folder itself names no file in it.
      {prefix, false},
      {prefix + "?x=1", false},
      {"https://github.com/quessa-studio/tuvo/releases/download/v0.2.0/a.deb", false},
      {"https://example.com/quessa-studio/Tuvo/releases/download/v0.2.0/a.deb", false},
      {"https://github.com/quessa-studio/Tuvo/releases/a.deb", false},
      {"https://github.com/quessa-studio/Tuvo/releases/download", false},
      {prefix + "../../other/repo/releases/download/v1/a.deb", false},
      {prefix + "v0.2.0/../../../../x.deb", false},
      {prefix + "./a.deb", false},
      {prefix + "v1/..", false},
      {prefix + "%2e%2e/%2E%2e/x.deb", false},
      {prefix + ".%2e/x.deb", false},
      {prefix + "v1%2f..%2f..%2fx.deb", false},
      {prefix + "v1%2F..%2Fx.deb", false},
      {prefix + "v1%5c..%5cx.deb", false},
      {prefix + "v1\\..\\x.deb", false},
      {prefix + "v1/a.deb\r\nHost: evil", false},
      {prefix + std::string("v1/a\0.deb", 9), false},
      {prefix + "v1/a\x7f.deb", false},
      // Encoded control characters reach the server decoded; a fragment never reaches it at all.
      {prefix + "v1/tuvo%00.deb", false},
      {prefix + "v1/%0ax.deb", false},
      {prefix + "v1/%0Ax.deb", false},
      {prefix + "v1/a%09.deb", false},
      {prefix + "v1/a.deb%0d%0aHost:%20evil", false},
      {prefix + "v1/a.deb%0D%0A", false},
      {prefix + "v1/a%1f.deb", false},
      {prefix + "v1/a%1F.deb", false},
      {prefix + "v1/a%7f.deb", false},
      {prefix + "v1/a%7F.deb", false},
      {prefix + "v1/a.deb?x=%0a", false},
      {prefix + "v1/x.deb#../../y", false},
      {prefix + "v1/x.deb#", false},
      {prefix + "v1/a%20b.deb", true},
      {prefix + "v1/a%2Bb.deb", true},
      {prefix + "v1/a%7e.deb", true},
      {prefix + "v1/a%80.deb", true},
      {prefix + "v1/a%0.deb", true},
      {prefix + "v1/a%.deb", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(address_is_under(c.url, prefix), c.under) << c.url;
  }
}

// The "sha256:" prefix must match exactly, in lower case and with no space before it, while the 64
// digits may be in either case and come back in lower case: 64 times "F" gives 64 times "f". A
// wrong length, a non-hex digit or another algorithm gives no digest.
TEST(ParseSha256Digest, Forms) {
  const std::string hex(64, 'a');
  struct Case {
    std::optional<std::string> digest;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"sha256:" + hex, hex},
      {"sha256:" + std::string(64, 'F'), std::string(64, 'f')},
      {"sha256:" + std::string(32, '0') + std::string(32, 'B'), std::string(32, '0') + std::string(32, 'b')},
      {std::nullopt, std::nullopt},
      {"md5:" + std::string(32, 'a'), std::nullopt},
      {"sha256:" + std::string(63, 'a'), std::nullopt},
      {"sha256:" + std::string(65, 'a'), std::nullopt},
      {"SHA256:" + hex, std::nullopt},
      {"sha256:" + std::string(63, 'a') + "g", std::nullopt},
      {" sha256:" + hex, std::nullopt},
      {hex, std::nullopt},
  };
  for (const auto& c : cases) {
    Asset asset{"a.deb", 1, "u", c.digest};
    EXPECT_EQ(parse_sha256_digest(asset), c.expected) << c.digest.value_or("(none)");
  }
}

// Spaces and non-ASCII letters are allowed.
TEST(PlainAssetName, ControlCharactersAreRefused) {
  EXPECT_TRUE(is_plain_asset_name("tuvo_0.2.0_amd64.deb"));
  EXPECT_TRUE(is_plain_asset_name("Tuvo für Linux.deb"));
  EXPECT_FALSE(is_plain_asset_name(std::string("a\0b.deb", 7)));
  EXPECT_FALSE(is_plain_asset_name("a\nb.deb"));
  // ESC followed by [2J is the sequence that clears a terminal, so printing such a name would act
  // on the screen.
  EXPECT_FALSE(is_plain_asset_name("a\x1b[2Jb.deb"));
}

}  // namespace
}  // namespace tuvo::updates

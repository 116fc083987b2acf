/*
 * Checks parse_version and compare_versions against tables of literal version texts. The
 * comparison test depends on the parser, since it parses both sides of a row before comparing
 * them, so a parser fault can show up there too. A text that is not a version is expected to give
 * an empty optional.
 */
#include "updates/version.h"

#include <gtest/gtest.h>

namespace tuvo::updates {
namespace {

TEST(ParseVersion, Forms) {
  struct Case {
    const char* text;
    std::optional<ReleaseVersion> expected;
  };
  // Surrounding white space, Unicode spaces included, and one leading v or V are dropped, and so
  // is the build part after a plus. 18446744073709551615 is the largest 64-bit unsigned value and
  // parses, while one more gives nullopt instead of wrapping round to 0.
  const Case cases[] = {
      {"1.2.3", ReleaseVersion{1, 2, 3, std::nullopt}},
      {"v1.2.3", ReleaseVersion{1, 2, 3, std::nullopt}},
      {"V0.1.1", ReleaseVersion{0, 1, 1, std::nullopt}},
      {" \t\u00a0v1.2.3\u2003\n", ReleaseVersion{1, 2, 3, std::nullopt}},
      {"01.2.3", ReleaseVersion{1, 2, 3, std::nullopt}},
      {"1.2.3-rc.1", ReleaseVersion{1, 2, 3, "rc.1"}},
      {"1.2.3-rc.1+build.5", ReleaseVersion{1, 2, 3, "rc.1"}},
      {"1.2.3+build-7", ReleaseVersion{1, 2, 3, std::nullopt}},
      {"0.2.0-beta.2", ReleaseVersion{0, 2, 0, "beta.2"}},
      {"1.2.3-a-b", ReleaseVersion{1, 2, 3, "a-b"}},
      {"18446744073709551615.0.0", ReleaseVersion{18446744073709551615ull, 0, 0, std::nullopt}},
      {"vv1.2.3", std::nullopt},
      {"1.2", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"1.2.3-", std::nullopt},
      {"1..3", std::nullopt},
      {"1.2.x", std::nullopt},
      {"1.2.+3", std::nullopt},
      {"release-5", std::nullopt},
      {"18446744073709551616.0.0", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_version(c.text), c.expected) << c.text;
  }
}

TEST(CompareVersions, Precedence) {
  // Each row: a, b, a compared with b.
  struct Case {
    const char* a;
    const char* b;
    std::strong_ordering order;
  };
  const auto less = std::strong_ordering::less;
  const auto equal = std::strong_ordering::equal;
  const auto greater = std::strong_ordering::greater;
  // Numbers compare by value, so beta.2 comes before beta.11 although text order would put 11
  // first.
  const Case cases[] = {
      {"0.1.1", "0.1.1", equal},
      {"0.1.0", "0.1.1", less},
      {"0.2.0-beta.2", "0.1.1", greater},
      {"0.1.1-rc.1", "0.1.1", less},
      {"1.2.0", "1.2.0-rc.1", greater},
      {"2.0.0", "1.99.99", greater},
      {"1.10.0", "1.9.0", greater},
      {"1.0.0-rc.1.1", "1.0.0-rc.1", greater},
      {"1.0.0-alpha", "1.0.0-alpha.1", less},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", less},
      {"1.0.0-alpha.beta", "1.0.0-beta", less},
      {"1.0.0-beta.2", "1.0.0-beta.11", less},
      {"1.0.0-beta.11", "1.0.0-rc.1", less},
      {"1.0.0-rc.1+x", "1.0.0-rc.1+y", equal},
      {"1.0.0-1", "1.0.0-a", less},
      {"1.0.0-a..b", "1.0.0-a.1.b", greater},              // an empty identifier counts as alphanumeric
      {"1.0.0-99999999999999999999", "1.0.0-1", greater},  // too large for a number: compared as text
  };
  for (const auto& c : cases) {
    auto a = parse_version(c.a);
    auto b = parse_version(c.b);
    // Stops before the optionals are dereferenced below.
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    EXPECT_EQ(compare_versions(*a, *b), c.order) << c.a << " vs " << c.b;
    // Swapping the sides must flip less and greater and leave equal alone, so each row also checks
    // the opposite order.
    const auto reversed = std::is_lt(c.order) ? greater : std::is_gt(c.order) ? less : equal;
    EXPECT_EQ(compare_versions(*b, *a), reversed) << c.b << " vs " << c.a;
  }
}

}  // namespace
}  // namespace tuvo::updates

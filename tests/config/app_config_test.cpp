/*
 * Checks the configuration that generate_configuration builds from an empty argument: its identity
 * strings, its content security policy, what the two windows may call, and the pixels of the
 * default icon. Each test generates its own configuration, so none depends on another.
 */
#include "config/app_config.h"

#include <gtest/gtest.h>

namespace tuvo::config {
namespace {

TEST(AppConfig, IdentityAndPolicy) {
  const auto config = generate_configuration({});
  EXPECT_EQ(config.product_name, "Tuvo");
  EXPECT_EQ(config.version, "0.1.1");
  EXPECT_EQ(config.identifier, "com.quessasoftware.tuvo");
  const std::string& csp = config.content_security_policy;
  for (const char* directive : {"default-src 'self'", "img-src 'self' data:", "style-src 'self' 'unsafe-inline'",
                                "base-uri 'self'", "form-action 'none'", "connect-src 'self' tuvo://localhost"}) {
    EXPECT_NE(csp.find(directive), std::string::npos) << directive;
  }
  // The model server is reached only through the HTTP plugin, never by the page itself.
  EXPECT_EQ(csp.find("11434"), std::string::npos);
  // With no script-src, scripts fall back to default-src 'self', so the 'unsafe-inline' given to
  // styles does not extend to them.
  EXPECT_EQ(csp.find("script-src"), std::string::npos);
}

TEST(AppConfig, BothWindowsGetTheSameNarrowCapability) {
  const auto config = generate_configuration({});
  ASSERT_EQ(config.capabilities.size(), 2U);
  EXPECT_EQ(config.capabilities.at("mascot"), config.capabilities.at("chat"));
  const auto& allowed = config.capabilities.at("chat");
  EXPECT_TRUE(allowed.count("plugin:window|start_dragging"));
  EXPECT_TRUE(allowed.count("plugin:http|fetch_send"));
  EXPECT_TRUE(allowed.count("plugin:event|emit"));
  for (const char* refused : {"plugin:window|set_position", "plugin:window|show", "plugin:store|set",
                              "plugin:global-shortcut|register", "plugin:log|log"}) {
    EXPECT_FALSE(allowed.count(refused)) << refused;
  }
}

TEST(AppConfig, TheWindowIconIsTheOrangeRedHandOnTransparency) {
  const auto icon = generate_configuration({}).default_window_icon;
  ASSERT_EQ(icon.width, 32);
  ASSERT_EQ(icon.height, 32);
  ASSERT_EQ(icon.rgba.size(), 4096U);
  // Pixels lie row by row in four bytes with alpha last: (31, 31) is at (31 * 32 + 31) * 4 + 3 =
  // 4095, the final byte, which is why the size is asserted first.
  auto alpha = [&](int x, int y) { return icon.rgba[static_cast<size_t>((y * 32 + x) * 4 + 3)]; };
  for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}}) EXPECT_EQ(alpha(x, y), 0) << x << "," << y;
  int orange = 0;
  int opaque = 0;
  for (size_t at = 0; at < icon.rgba.size(); at += 4) {
    // Partly transparent pixels are left out of both counts, so the share of orange is taken among
    // solid pixels: of 400, more than 300 must be orange.
    if (icon.rgba[at + 3] != 255) continue;
    ++opaque;
    const int r = icon.rgba[at], g = icon.rgba[at + 1], b = icon.rgba[at + 2];
    orange += r > 220 && g > 70 && g < 120 && b < 80;
  }
  EXPECT_GT(opaque, 300);
  EXPECT_GT(orange, opaque * 3 / 4);
}

}  // namespace
}  // namespace tuvo::config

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

}  // namespace
}  // namespace tuvo::config

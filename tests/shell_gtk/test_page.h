#pragma once
// A small page for the window tests: it reports to the test through the command "report" and
// follows the test's instructions sent as events.

#include <span>

#include "shell/assets.h"

namespace tuvo::testing {

std::span<const shell::EmbeddedAsset> test_page_assets();
// Allows the page's own script and its calls to the app's origin.
inline constexpr const char* kTestPagePolicy =
    "default-src 'self'; script-src 'self'; connect-src 'self' tuvo://localhost";

}  // namespace tuvo::testing

#pragma once
// The application's fixed configuration: identity, the page's content security policy, what
// the pages may call of the framework's built-in commands, and the embedded page.

#include <set>
#include <span>
#include <string>

#include "shell/assets.h"
#include "shell/config.h"

namespace tuvo::config {

inline constexpr std::string_view kProductName = "Tuvo";
inline constexpr std::string_view kVersion = "0.1.1";
inline constexpr std::string_view kIdentifier = "com.quessasoftware.tuvo";
inline constexpr std::string_view kDescription = "Tuvo: speak unfiltered thoughts, get a clean prompt. Local-first.";

// The mascot's hand, 32 x 32 RGBA, compiled in from the package icons' drawing.
shell::IconPixels window_icon();

// The policy sent with the page and set as the web views' default policy.
std::string content_security_policy();

// The framework commands both pages may call: only what the page uses.
std::set<std::string> page_capability();

// `assets` is the embedded page; developer tools are on only in debug builds.
shell::AppConfig generate_configuration(std::span<const shell::EmbeddedAsset> assets);

}  // namespace tuvo::config

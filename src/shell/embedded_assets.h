#pragma once
// The built page, embedded into the executable at build time (the tuvo_assets library).

#include <span>

#include "shell/assets.h"

namespace tuvo::shell {

// Every file of the built page folder, by path ("/index.html", "/assets/...").
std::span<const EmbeddedAsset> embedded_page_assets();

}  // namespace tuvo::shell

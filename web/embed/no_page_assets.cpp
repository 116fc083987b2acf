// Builds without the page toolchain (TUVO_BUILD_WEB off) carry no page: the executable still
// links, and serves nothing.

#include "shell/embedded_assets.h"

namespace tuvo::shell {

std::span<const EmbeddedAsset> embedded_page_assets() {
  return {};
}

}  // namespace tuvo::shell

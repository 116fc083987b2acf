/*
 * Adapts an asset server over the given assets to a PageSource that owns it; unserved paths give
 * nothing.
 */
#include "floor/floor_app.h"

namespace tuvo::bench {

PageSource embedded_page(std::span<const shell::EmbeddedAsset> assets) {
  return [server = shell::AssetServer(assets)](std::string_view path) -> std::optional<PageFile> {
    auto served = server.serve(path);
    if (!served) return std::nullopt;
    return PageFile{std::move(served->body), std::move(served->mime_type)};
  };
}

}  // namespace tuvo::bench

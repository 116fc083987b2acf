#pragma once
// The page's files, embedded at build time, and how they are served: exact paths only,
// decompressed on request, with their MIME types and the content security policy on HTML.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tuvo::shell {

struct EmbeddedAsset {
  std::string_view path;  // "/index.html", "/assets/index-abc.js"
  const uint8_t* data;
  size_t size;
  size_t raw_size;  // size after decompression
  bool brotli;      // stored compressed
};

struct ServedAsset {
  std::string body;
  std::string mime_type;
};

// MIME type by the path's extension ("text/javascript" for modules).
std::string mime_type_for(std::string_view path);

class AssetServer {
 public:
  explicit AssetServer(std::span<const EmbeddedAsset> assets) : assets_(assets) {}

  // The asset at exactly this path ("/" means "/index.html"); nothing for unknown paths,
  // traversal or undecodable data.
  [[nodiscard]] std::optional<ServedAsset> serve(std::string_view path) const;
  [[nodiscard]] std::span<const EmbeddedAsset> assets() const { return assets_; }

 private:
  std::span<const EmbeddedAsset> assets_;
};

}  // namespace tuvo::shell

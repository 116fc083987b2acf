/*
 * Answers a page request from the embedded asset table. AssetServer::serve turns the root into the
 * index page, searches the table for an identical path, unpacks the bytes if they are stored
 * compressed, and pairs them with a MIME type derived from the path. Nothing is cached, so each
 * request decompresses again and returns its own copy.
 */
#include "shell/assets.h"

#include <brotli/decode.h>

#include <array>
#include <utility>

namespace tuvo::shell {
namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::optional<std::string> decompress(const EmbeddedAsset& asset) {
  if (!asset.brotli) return std::string(reinterpret_cast<const char*>(asset.data), asset.size);
  std::string out(asset.raw_size, '\0');
  size_t out_size = out.size();
  auto rc = BrotliDecoderDecompress(asset.size, asset.data, &out_size, reinterpret_cast<uint8_t*>(out.data()));
  // The decoder overwrites out_size with the bytes it wrote; a shorter result would leave zero
  // bytes at the end of the body, so the sizes must match exactly.
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || out_size != asset.raw_size) return std::nullopt;
  return out;
}

}  // namespace

std::string mime_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".json", "application/json"},
      {".ico", "image/x-icon"},
      {".txt", "text/plain"},
      {".wasm", "application/wasm"},
      {".webp", "image/webp"},
  }};
  // The dot is part of each suffix, so ".mjs" never matches ".js" and the table order does not
  // matter. Matching is case-sensitive.
  for (const auto& [ext, type] : kTypes) {
    if (ends_with(path, ext)) return std::string(type);
  }
  return "application/octet-stream";
}

std::optional<ServedAsset> AssetServer::serve(std::string_view path) const {
  if (path.empty() || path == "/") path = "/index.html";
  if (path.front() != '/') return std::nullopt;
  // Paths are compared as given, without normalising, so "/assets/../index.html" matches only an
  // entry spelled that way.
  for (const auto& asset : assets_) {
    if (asset.path != path) continue;
    auto body = decompress(asset);
    if (!body) return std::nullopt;
    return ServedAsset{std::move(*body), mime_type_for(path)};
  }
  return std::nullopt;
}

}  // namespace tuvo::shell

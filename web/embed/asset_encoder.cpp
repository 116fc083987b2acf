#include "embed/asset_encoder.h"

#include <brotli/encode.h>

#include <array>

#include "base/format.h"

namespace tuvo::embed {
namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

BrotliEncoderMode mode_for(AssetKind kind) {
  switch (kind) {
    case AssetKind::Text: return BROTLI_MODE_TEXT;
    case AssetKind::Font: return BROTLI_MODE_FONT;
    case AssetKind::Other: return BROTLI_MODE_GENERIC;
  }
  return BROTLI_MODE_GENERIC;
}

}  // namespace

AssetKind asset_kind_for(std::string_view path) {
  static constexpr std::array<std::string_view, 8> kText{".html", ".js",  ".mjs", ".css",
                                                         ".json", ".svg", ".txt", ".map"};
  for (auto ext : kText) {
    if (ends_with(path, ext)) return AssetKind::Text;
  }
  if (ends_with(path, ".woff2") || ends_with(path, ".woff") || ends_with(path, ".ttf")) return AssetKind::Font;
  return AssetKind::Other;
}

Result<StoredAsset> encode_asset(std::string_view content, AssetKind kind) {
  StoredAsset stored;
  stored.raw_size = content.size();
  const auto* input = reinterpret_cast<const uint8_t*>(content.data());
  std::vector<uint8_t> packed(BrotliEncoderMaxCompressedSize(content.size()));
  size_t packed_size = packed.size();
  if (packed.empty() || BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, mode_for(kind), content.size(),
                                              input, &packed_size, packed.data()) == BROTLI_FALSE) {
    return fail(format("Brotli could not compress {} bytes", content.size()));
  }
  if (packed_size < content.size()) {
    packed.resize(packed_size);
    stored.bytes = std::move(packed);
    stored.brotli = true;
  } else {
    stored.bytes.assign(input, input + content.size());
  }
  return stored;
}

std::string cpp_string_literal(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    // Octal escapes take at most three digits, so a following digit is never swallowed.
    if (c == '"' || c == '\\' || c == '?' || c < 0x20 || c > 0x7e) {
      out += format("\\{:03o}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

std::string generate_asset_source(const std::vector<NamedAsset>& assets) {
  std::string out;
  out += "// Generated from the built page by embed_assets. Do not edit.\n";
  out += "#include \"shell/embedded_assets.h\"\n\n";
  out += "#include <cstdint>\n\n";
  out += "namespace tuvo::shell {\nnamespace {\n\n";
  for (size_t i = 0; i < assets.size(); ++i) {
    const auto& bytes = assets[i].stored.bytes;
    // An array cannot be empty; an empty file keeps one unused byte.
    out += format("constexpr uint8_t kAsset{}[{}] = {{", i, bytes.empty() ? 1 : bytes.size());
    if (bytes.empty()) out += "0";
    for (size_t b = 0; b < bytes.size(); ++b) {
      if (b % 24 == 0) out += "\n ";
      out += format(" {},", bytes[b]);
    }
    out += "\n};\n";
  }
  out += "\n";
  if (assets.empty()) {
    out += "}  // namespace\n\nstd::span<const EmbeddedAsset> embedded_page_assets() { return {}; }\n\n";
    out += "}  // namespace tuvo::shell\n";
    return out;
  }
  out += format("constexpr EmbeddedAsset kAssets[{}] = {{\n", assets.size());
  for (size_t i = 0; i < assets.size(); ++i) {
    const auto& a = assets[i];
    out += format("    {{{}, kAsset{}, {}, {}, {}}},\n", cpp_string_literal(a.path), i, a.stored.bytes.size(),
                  a.stored.raw_size, a.stored.brotli ? "true" : "false");
  }
  out += "};\n\n}  // namespace\n\n";
  out += "std::span<const EmbeddedAsset> embedded_page_assets() { return kAssets; }\n\n";
  out += "}  // namespace tuvo::shell\n";
  return out;
}

}  // namespace tuvo::embed

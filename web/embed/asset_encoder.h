#pragma once
// How one built page file is stored in the executable: Brotli when it makes the file smaller,
// else the bytes as they are.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tuvo::embed {

struct StoredAsset {
  std::vector<uint8_t> bytes;
  size_t raw_size = 0;
  bool brotli = false;
};

// Text kinds compress best with Brotli's text mode, fonts with its font mode.
enum class AssetKind { Text, Font, Other };
AssetKind asset_kind_for(std::string_view path);

Result<StoredAsset> encode_asset(std::string_view content, AssetKind kind);

// The C++ source of a table of assets: `tuvo::shell::embedded_page_assets()`.
struct NamedAsset {
  std::string path;  // "/index.html"
  StoredAsset stored;
};
std::string generate_asset_source(const std::vector<NamedAsset>& assets);

// A C++ string literal holding exactly `text`.
std::string cpp_string_literal(std::string_view text);

}  // namespace tuvo::embed

// Build tool: embeds every file of the built page folder into a C++ source.
//   embed_assets <page folder> <output .cpp>
// The output is written through a temporary file and renamed, so an interrupted build never
// leaves a half-written source behind.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "embed/asset_encoder.h"

namespace fs = std::filesystem;
using tuvo::embed::NamedAsset;

namespace {

tuvo::Result<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return tuvo::fail("cannot open " + path.string());
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return tuvo::fail("cannot read " + path.string());
  return content;
}

tuvo::Result<std::vector<NamedAsset>> collect(const fs::path& root) {
  std::vector<NamedAsset> assets;
  std::error_code ec;
  // Listing errors land in ec instead of throwing. They end the loop, so ec has to be checked
  // again before the assets are used.
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    // generic_string uses forward slashes on every platform, so <root>/js/app.js is stored as
    // "/js/app.js".
    auto relative = fs::relative(it->path(), root).generic_string();
    auto content = read_file(it->path());
    if (!content) return tuvo::Err{content.error()};
    std::string path = "/" + relative;
    auto stored = tuvo::embed::encode_asset(*content, tuvo::embed::asset_kind_for(path));
    if (!stored) return tuvo::Err{path + ": " + stored.error()};
    assets.push_back({std::move(path), std::move(*stored)});
  }
  if (ec) return tuvo::fail("cannot list " + root.string() + ": " + ec.message());
  // Directory iteration order is unspecified. Sorting by path gives the same page the same
  // generated source, including the kAsset numbering.
  std::sort(assets.begin(), assets.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  return assets;
}

bool write_atomically(const fs::path& target, const std::string& text) {
  fs::path temp = target;
  // Appending keeps the temporary file in the target's folder (assets.cpp becomes assets.cpp.tmp),
  // so the rename stays within one directory.
  temp += ".tmp";
  {
    // The inner scope closes the stream before the rename.
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    // Flushing pushes buffered text out, so a failed write shows up in the check below while the
    // target is still untouched.
    out.flush();
    if (!out) return false;
  }
  std::error_code ec;
  fs::rename(temp, target, ec);
  return !ec;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: embed_assets <page folder> <output .cpp>\n");
    return 2;
  }
  const fs::path root = argv[1];
  if (!fs::is_regular_file(root / "index.html")) {
    std::fprintf(stderr, "embed_assets: %s holds no index.html; build the page first\n", root.c_str());
    return 1;
  }
  auto assets = collect(root);
  if (!assets) {
    std::fprintf(stderr, "embed_assets: %s\n", assets.error().c_str());
    return 1;
  }
  // Reached only once every file has been read and encoded, so an earlier failure leaves the
  // previous output in place.
  if (!write_atomically(argv[2], tuvo::embed::generate_asset_source(*assets))) {
    std::fprintf(stderr, "embed_assets: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}

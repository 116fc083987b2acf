// How a page file is stored: Brotli that undoes to the same bytes, or the bytes as they are
// when compression does not help.

#include "embed/asset_encoder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "shell/assets.h"

using tuvo::embed::AssetKind;
using tuvo::embed::encode_asset;
using tuvo::shell::AssetServer;
using tuvo::shell::EmbeddedAsset;

namespace {

// Sends stored bytes through the real AssetServer, so encoder and server are tested as a pair. The
// asset only points into stored, which must outlive the call. The marker text keeps a path that
// was not found apart from a file that is empty.
std::string served(std::string_view path, const tuvo::embed::StoredAsset& stored) {
  const EmbeddedAsset asset{path, stored.bytes.data(), stored.bytes.size(), stored.raw_size, stored.brotli};
  auto answer = AssetServer(std::span(&asset, 1)).serve(path);
  return answer ? answer->body : "<nothing>";
}

std::string random_bytes(size_t n) {
  // The fixed seed gives the same bytes on every run, so the outcome of compressing them cannot
  // vary.
  std::mt19937 gen(7);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(gen());
  return out;
}

}  // namespace

TEST(AssetEncoder, CompressesTextAndServesItBack) {
  std::string text;
  // The lines repeat after 17 numbers, which makes shrinking to under a tenth an easy demand.
  for (int i = 0; i < 2000; ++i) text += "const value = " + std::to_string(i % 17) + ";\n";
  auto stored = encode_asset(text, AssetKind::Text);
  ASSERT_TRUE(stored.ok());
  EXPECT_TRUE(stored->brotli);
  EXPECT_LT(stored->bytes.size(), text.size() / 10);
  EXPECT_EQ(served("/assets/a.js", *stored), text);
}

TEST(AssetEncoder, StoresAsTheyAreWhatCompressionCannotShrink) {
  // The last string is built with its length, since its leading zero byte would otherwise end it
  // at once.
  for (const auto& content : {random_bytes(5000), std::string(), std::string("x"), std::string("\0\xff", 2)}) {
    SCOPED_TRACE(content.size());
    auto stored = encode_asset(content, AssetKind::Other);
    ASSERT_TRUE(stored.ok());
    EXPECT_FALSE(stored->brotli);
    EXPECT_EQ(std::string(stored->bytes.begin(), stored->bytes.end()), content);
    EXPECT_EQ(served("/assets/b.png", *stored), content);
  }
}

TEST(AssetEncoder, KindFollowsTheExtension) {
  const std::pair<const char*, AssetKind> cases[] = {
      {"/index.html", AssetKind::Text},         {"/assets/index-x.js", AssetKind::Text},
      {"/assets/index-x.css", AssetKind::Text}, {"/assets/o-x.woff2", AssetKind::Font},
      {"/assets/m-x.png", AssetKind::Other},    {"/assets/noext", AssetKind::Other},
  };
  for (const auto& [path, kind] : cases) EXPECT_EQ(tuvo::embed::asset_kind_for(path), kind) << path;
}

TEST(AssetEncoder, PathLiteralsKeepEveryByte) {
  // Octal escapes stop after three digits, so a newline followed by 2 becomes \0122 and still
  // reads as two characters; a hex escape would swallow the 2. Escaping the question mark rules
  // out trigraphs, and a UTF-8 letter is written byte by byte.
  const std::pair<std::string, std::string> cases[] = {
      {"/index.html", "\"/index.html\""}, {"/a\"b\\c", "\"/a\\042b\\134c\""},
      {"/1\n2", "\"/1\\0122\""},          {"/?=", "\"/\\077=\""},
      {"/\xc3\xa9", "\"/\\303\\251\""},
  };
  for (const auto& [text, literal] : cases) EXPECT_EQ(tuvo::embed::cpp_string_literal(text), literal);
}

TEST(AssetEncoder, GeneratedSourceDeclaresEveryAsset) {
  std::vector<tuvo::embed::NamedAsset> assets;
  // Three stored bytes that stand for 15 raw ones: the table entry must list the sizes in that
  // order, 3 and then 15.
  assets.push_back({"/index.html", {{27, 14, 255}, 15, true}});
  assets.push_back({"/assets/empty-abc.txt", *encode_asset("", AssetKind::Text)});
  const auto source = tuvo::embed::generate_asset_source(assets);
  EXPECT_NE(source.find("std::span<const EmbeddedAsset> embedded_page_assets()"), std::string::npos);
  EXPECT_NE(source.find("constexpr uint8_t kAsset0[3] = {\n  27, 14, 255,\n};"), std::string::npos) << source;
  EXPECT_NE(source.find("{\"/index.html\", kAsset0, 3, 15, true}"), std::string::npos) << source;
  EXPECT_NE(source.find("{\"/assets/empty-abc.txt\", kAsset1, 0, 0, false}"), std::string::npos) << source;
  // C++ has no arrays of length zero, so an empty file gets one filler byte while its table entry
  // keeps size 0.
  EXPECT_NE(source.find("constexpr uint8_t kAsset1[1] = {0"), std::string::npos) << source;
}

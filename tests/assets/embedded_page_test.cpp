// The page the executable carries is the page Vite built: every file, byte for byte, with the
// right type, and nothing else can be reached.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

#include "shell/assets.h"
#include "shell/embedded_assets.h"

namespace fs = std::filesystem;
using tuvo::shell::AssetServer;
using tuvo::shell::embedded_page_assets;

namespace {

const fs::path kDist = TUVO_PAGE_DIST;

// Binary mode keeps line endings as they are on every platform. A file that cannot be opened reads
// as an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::set<std::string> built_paths() {
  std::set<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(kDist)) {
    // Directories are skipped, and the path below kDist gets forward slashes and a leading one, so
    // assets/a.js becomes /assets/a.js, the form the server looks up.
    if (entry.is_regular_file()) paths.insert("/" + fs::relative(entry.path(), kDist).generic_string());
  }
  return paths;
}

std::string expected_type(const std::string& path) {
  static const std::pair<std::string, std::string> kTypes[] = {
      {".html", "text/html"},   {".js", "text/javascript"},    {".css", "text/css"},      {".png", "image/png"},
      {".woff2", "font/woff2"}, {".json", "application/json"}, {".svg", "image/svg+xml"},
  };
  for (const auto& [ext, type] : kTypes) {
    // The length check must come first: for a path shorter than the extension the subtraction
    // would wrap round and compare would throw.
    if (path.size() >= ext.size() && path.compare(path.size() - ext.size(), ext.size(), ext) == 0) return type;
  }
  return "application/octet-stream";
}

}  // namespace

TEST(EmbeddedPage, HoldsExactlyTheBuiltFiles) {
  std::set<std::string> embedded;
  for (const auto& asset : embedded_page_assets()) {
    // The insert reports a path seen before. Comparing the sets alone would hide duplicates.
    EXPECT_TRUE(embedded.insert(std::string(asset.path)).second) << "twice: " << asset.path;
  }
  EXPECT_EQ(embedded, built_paths());
  EXPECT_TRUE(embedded.count("/index.html"));
}

TEST(EmbeddedPage, ServesEveryBuiltFileByteForByteWithItsType) {
  AssetServer server(embedded_page_assets());
  for (const auto& path : built_paths()) {
    SCOPED_TRACE(path);
    auto served = server.serve(path);
    ASSERT_TRUE(served.has_value());
    // The leading slash is cut off because joining an absolute path would replace kDist. Comparing
    // inside EXPECT_TRUE keeps whole binary files out of the failure message.
    EXPECT_TRUE(served->body == read_file(kDist / path.substr(1))) << "the served bytes differ from the built file";
    EXPECT_EQ(served->mime_type, expected_type(path));
  }
}

// Compression has to win by at least one byte; a file that comes out equal or larger must be
// stored raw, with both sizes the same.
TEST(EmbeddedPage, StoresCompressedOnlyWhatGotSmaller) {
  for (const auto& asset : embedded_page_assets()) {
    SCOPED_TRACE(std::string(asset.path));
    EXPECT_EQ(asset.raw_size, fs::file_size(kDist / std::string(asset.path.substr(1))));
    if (asset.brotli) {
      EXPECT_LT(asset.size, asset.raw_size);
    } else {
      EXPECT_EQ(asset.size, asset.raw_size);
    }
  }
}

TEST(EmbeddedPage, PutsEveryBuiltAssetUnderAssetsWithAHashedName) {
  // The name must end in a hyphen, at least eight hash characters and an extension, as in
  // /assets/index-Ab3dE_9x.js. No slash is allowed after /assets/, so subfolders fail too.
  const std::regex hashed(R"(/assets/[A-Za-z0-9_.-]+-[A-Za-z0-9_-]{8,}\.[a-z0-9]+)");
  for (const auto& path : built_paths()) {
    if (path == "/index.html") continue;
    EXPECT_TRUE(std::regex_match(path, hashed)) << path;
  }
}

TEST(EmbeddedPage, DocumentLoadsFromTheAppOriginWithoutInlineScript) {
  // The body is copied into a named string because the regex iterators and matches below point
  // into it.
  const std::string html = AssetServer(embedded_page_assets()).serve("/index.html")->body;
  EXPECT_NE(html.find("<html lang=\"en\">"), std::string::npos);
  EXPECT_NE(html.find("<title>Tuvo</title>"), std::string::npos);
  EXPECT_NE(html.find("<div id=\"root\"></div>"), std::string::npos);

  // The security policy refuses inline script: every script element loads a file of the page.
  const std::regex script(R"(<script\b([^>]*)>([\s\S]*?)</script>)");
  const std::regex local_src(R"(\bsrc="(/assets/[^"]+)\")");
  int scripts = 0;
  // Group 1 holds the attributes of the element and group 2 the text between its tags, which has
  // to be empty.
  for (std::sregex_iterator it(html.begin(), html.end(), script), end; it != end; ++it, ++scripts) {
    const std::string attributes = (*it)[1];
    EXPECT_TRUE((*it)[2].str().empty()) << "inline script: " << it->str();
    std::smatch src;
    ASSERT_TRUE(std::regex_search(attributes, src, local_src)) << it->str();
    EXPECT_TRUE(AssetServer(embedded_page_assets()).serve(src[1].str()).has_value()) << src[1];
  }
  // An exact count also keeps the loop from passing because the pattern matched nothing.
  EXPECT_EQ(scripts, 1);
  const std::regex stylesheet(R"(<link rel="stylesheet"[^>]*href="(/assets/[^"]+\.css)\")");
  std::smatch css;
  ASSERT_TRUE(std::regex_search(html, css, stylesheet));
  EXPECT_TRUE(AssetServer(embedded_page_assets()).serve(css[1].str()).has_value());
}

TEST(EmbeddedPage, StyleSheetsReferOnlyToFilesOfThePage) {
  // Fonts fall under default-src 'self': a data: URL would be refused, so nothing is inlined.
  AssetServer server(embedded_page_assets());
  // Takes the target with or without quotes: url("/assets/o-x.woff2") gives /assets/o-x.woff2. A
  // data: URL is captured as well and then fails the prefix check, where the message shows only
  // its first 40 characters.
  const std::regex url(R"(url\(\s*['"]?([^'")]+)['"]?\s*\))");
  int references = 0;
  for (const auto& path : built_paths()) {
    if (path.size() < 4 || path.compare(path.size() - 4, 4, ".css") != 0) continue;
    const std::string css = server.serve(path)->body;
    for (std::sregex_iterator it(css.begin(), css.end(), url), end; it != end; ++it, ++references) {
      const std::string target = (*it)[1];
      EXPECT_EQ(target.rfind("/assets/", 0), 0u) << path << " refers to " << target.substr(0, 40);
      EXPECT_TRUE(server.serve(target).has_value()) << path << " refers to a missing " << target;
    }
  }
  EXPECT_GE(references, 2) << "the two Outfit subsets";
}

TEST(EmbeddedPage, RootServesTheDocument) {
  AssetServer server(embedded_page_assets());
  auto root = server.serve("/");
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(root->body, read_file(kDist / "index.html"));
  EXPECT_EQ(root->mime_type, "text/html");
}

// The lookup is by exact bytes: serve does not resolve dots, decode percent signs, drop a query,
// fold case or add a missing slash. Any such leniency would make one of these cases find a file.
TEST(EmbeddedPage, ServesNothingForPathsThatAreNotExactlyAFile) {
  AssetServer server(embedded_page_assets());
  std::string first_asset;
  for (const auto& path : built_paths()) {
    // Any asset will do; the real name lets the cases below differ from a valid path by a single
    // detail.
    if (path.rfind("/assets/", 0) == 0) first_asset = path;
  }
  ASSERT_FALSE(first_asset.empty());
  // The length of 12 keeps the zero byte after the 11 characters of /index.html, which a plain
  // literal would lose. substr(8) removes /assets/ so that a dot segment can be put in between.
  const std::string cases[] = {
      "/../etc/passwd",
      "/assets/../index.html",
      "index.html",
      "/nope",
      "/index.html/",
      "//index.html",
      "/./index.html",
      "/INDEX.HTML",
      "/index.html?x=1",
      "/assets/",
      "/assets",
      std::string("/index.html\0", 12),
      first_asset.substr(1),
      "/assets/./" + first_asset.substr(8),
      "/assets/%2e%2e/index.html",
      "\\index.html",
  };
  for (const auto& path : cases) {
    EXPECT_FALSE(server.serve(path).has_value()) << path;
  }
}

/*
 * Checks that the asset server finds embedded files by exact path, unpacks the Brotli-compressed
 * ones and picks a MIME type by extension. Each asset carries its stored size, its unpacked size
 * and whether it is compressed; the two sizes are equal for plain data.
 */
#include "shell/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <vector>

namespace tuvo::shell {
namespace {

std::vector<uint8_t> compress(const std::string& text) {
  std::vector<uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()));
  // The encoder reads this as the room available and overwrites it with the bytes used, to which
  // the buffer is then cut.
  size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

TEST(AssetServer, ServesExactPathsWithTheirTypes) {
  const std::string html = "<!doctype html><title>Tuvo</title>";
  const std::string script = "export const x = 1;";
  const auto packed = compress(html);
  const EmbeddedAsset assets[] = {
      {"/index.html", packed.data(), packed.size(), html.size(), true},
      {"/assets/index-1.js", reinterpret_cast<const uint8_t*>(script.data()), script.size(), script.size(), false},
  };
  AssetServer server(assets);
  auto page = server.serve("/index.html");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->body, html);
  EXPECT_EQ(page->mime_type, "text/html");
  // The bare root stands for the index page.
  EXPECT_EQ(server.serve("/")->body, html);
  auto js = server.serve("/assets/index-1.js");
  ASSERT_TRUE(js.has_value());
  EXPECT_EQ(js->body, script);
  EXPECT_EQ(js->mime_type, "text/javascript");
  // Paths are not normalized: parent steps, a query, a doubled slash or another letter case all
  // miss.
  for (const char* path : {"/nope", "index.html", "/assets/../index.html", "/../index.html", "/assets/index-1.js?x",
                           "//index.html", "/INDEX.HTML"}) {
    EXPECT_FALSE(server.serve(path).has_value()) << path;
  }
}

TEST(AssetServer, CorruptCompressedDataIsNotServed) {
  const uint8_t junk[] = {1, 2, 3, 4, 5};
  // Five bytes that claim to unpack to 100: the failed decoding must give no answer, not a partial
  // body.
  const EmbeddedAsset assets[] = {{"/index.html", junk, sizeof junk, 100, true}};
  EXPECT_FALSE(AssetServer(assets).serve("/index.html").has_value());
}

TEST(MimeTypes, ByExtension) {
  EXPECT_EQ(mime_type_for("/a.css"), "text/css");
  EXPECT_EQ(mime_type_for("/a.png"), "image/png");
  EXPECT_EQ(mime_type_for("/a.woff2"), "font/woff2");
  EXPECT_EQ(mime_type_for("/a.bin"), "application/octet-stream");
}

}  // namespace
}  // namespace tuvo::shell

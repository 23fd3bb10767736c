/*
 * Checks the page assets compiled into this test program: each entry is stored compressed and
 * decodes back to its fixture file, entries are ordered by path, request paths resolve through a
 * chain of fallbacks, and serving pairs the decoded body with a content type taken from the
 * extension. Small AssetTable values built over local arrays cover damaged data and a table
 * without /index.html, leaving the embedded table untouched.
 */
#include <gtest/gtest.h>

#include "shell/asset_table.hpp"
#include "shell/content_type.hpp"
#include "support/test_support.hpp"

namespace kalmira {
namespace {

// Asset paths begin with a slash, so appending one to this folder names the fixture it came from,
// for example /about.html.
const std::string kFixtures = std::string(KALMIRA_SOURCE_DIR) + "/tests/shell/fixtures/assets";

// This test program embeds tests/shell/fixtures/assets through kalmira_embed_assets.
TEST(EmbeddedAssets, EveryFileDecompressesToItsBytesOnDisk) {
  const AssetTable& table = embedded_page_assets();
  // The count must match the files in the fixture folder, so adding or removing a fixture changes
  // it.
  ASSERT_EQ(table.entries.size(), 7u);
  for (const EmbeddedAsset& asset : table.entries) {
    SCOPED_TRACE(std::string(asset.path));
    auto body = decompress_asset(asset);
    ASSERT_TRUE(body) << body.error();
    EXPECT_EQ(*body, testing::read_text(kFixtures + std::string(asset.path)));
  }
}

TEST(EmbeddedAssets, EntriesAreSortedAndStoredCompressed) {
  const AssetTable& table = embedded_page_assets();
  for (std::size_t i = 1; i < table.entries.size(); ++i) EXPECT_LT(table.entries[i - 1].path, table.entries[i].path);
  const EmbeddedAsset* noise = find_asset(table, "/noise.bin");
  ASSERT_NE(noise, nullptr);
  // The size field holds the decoded length, which decompression checks the decoded bytes against.
  EXPECT_EQ(noise->size, 3000u);
  EXPECT_LT(noise->compressed.size(), noise->size);  // a repeating pattern shrinks
}

TEST(EmbeddedAssets, RequestPathsResolveWithTheirFallbacks) {
  const AssetTable& table = embedded_page_assets();
  const struct {
    const char* request;
    const char* served;
  } cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"/about", "/about.html"},  // path + ".html"
      {"/about.html", "/about.html"},
      {"/sub", "/sub/index.html"},  // path + "/index.html"
      {"/sub/", "/sub/index.html"},
      {"/style.css", "/style.css"},
      {"/no/such/file.js", "/index.html"},  // finally index.html
      {"/STYLE.CSS", "/index.html"},        // paths are compared exactly
      {"/sub/index", "/sub/index.html"},
      {"//about", "/about.html"},
  };
  // The fallbacks are traced here for /sub: there is no exact entry and no /sub.html, so
  // /sub/index.html is served. A path matching nothing ends at /index.html. The empty, //about and
  // /sub/ cases show that missing, doubled and trailing slashes are tolerated.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    const EmbeddedAsset* asset = resolve_asset(table, c.request);
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(asset->path, c.served);
  }
}

TEST(EmbeddedAssets, ServingGivesBodyAndContentType) {
  const AssetTable& table = embedded_page_assets();
  auto served = serve_asset(table, "/");
  ASSERT_TRUE(served) << served.error();
  EXPECT_EQ(served->body, testing::read_text(kFixtures + "/index.html"));
  EXPECT_EQ(served->content_type, "text/html; charset=utf-8");

  auto empty = serve_asset(table, "/empty.txt");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(empty->body, "");
  EXPECT_EQ(empty->content_type, "text/plain; charset=utf-8");
}

TEST(EmbeddedAssets, DamagedDataIsAFailureNotGarbage) {
  static constexpr unsigned char kNotBrotli[] = {0xff, 0xff, 0xff, 0xff};
  // Records a decoded size of 10 over four bytes that do not decode, so the result must be an
  // error rather than partial output.
  const EmbeddedAsset broken{"/index.html", kNotBrotli, 10};
  const EmbeddedAsset entries[] = {broken};
  const AssetTable table{entries};
  auto served = serve_asset(table, "/");
  ASSERT_FALSE(served);
  // The error names the asset's path, and serving / reaches this entry through the index fallback.
  EXPECT_EQ(served.error(), "embedded asset /index.html is damaged");

  // A stream that decodes to fewer bytes than recorded is damaged too.
  const EmbeddedAsset* real = find_asset(embedded_page_assets(), "/about.html");
  ASSERT_NE(real, nullptr);
  // This is the same stream with one byte more claimed: decoding ends short of the recorded size,
  // which counts as damage.
  const EmbeddedAsset wrong_size{real->path, real->compressed, real->size + 1};
  EXPECT_FALSE(decompress_asset(wrong_size));
}

TEST(EmbeddedAssets, ATableWithoutIndexAnswersNothingForUnknownPaths) {
  const EmbeddedAsset* about = find_asset(embedded_page_assets(), "/about.html");
  const EmbeddedAsset entries[] = {*about};
  const AssetTable table{entries};
  // resolve_asset returns a pointer into the given table's own array, so the address of the entry
  // itself comes back.
  EXPECT_EQ(resolve_asset(table, "/about"), &entries[0]);
  // Without /index.html the last fallback finds nothing and gives nullptr, and serving then
  // reports a failure.
  EXPECT_EQ(resolve_asset(table, "/elsewhere"), nullptr);
  EXPECT_FALSE(serve_asset(table, "/elsewhere"));
}

TEST(ContentType, FollowsTheExtension) {
  const struct {
    const char* path;
    const char* type;
  } cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/_app/immutable/nodes/2.Cffx8Q2d.js", "text/javascript; charset=utf-8"},
      {"/module.JS", "text/javascript; charset=utf-8"},
      {"/_app/immutable/assets/2.WRr6VmcG.css", "text/css; charset=utf-8"},
      {"/_app/version.json", "application/json"},
      {"/favicon.png", "image/png"},
      {"/_app/immutable/assets/OpenSans-VariableFont._zKKw-kd.ttf", "font/ttf"},
      {"/font.woff2", "font/woff2"},
      {"/logo.svg", "image/svg+xml"},
      {"/README", "application/octet-stream"},
      {"/dir.d/README", "application/octet-stream"},
      {"/archive.xyz", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
}

}  // namespace
}  // namespace kalmira

/*
 * Answers the web view's requests from the compiled-in table. A request path is trimmed, then
 * tried in a few spellings by binary search. The chosen entry is Brotli-decompressed into a fresh
 * string whose length must equal the recorded size.
 */
#include "shell/asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>

#include "shell/content_type.hpp"

namespace kalmira {

const EmbeddedAsset* find_asset(const AssetTable& table, std::string_view path) {
  const auto entries = table.entries;
  // The binary search needs the entries sorted with the same byte order as std::string_view's
  // operator<; an unsorted table makes present paths miss.
  const auto found =
      std::lower_bound(entries.begin(), entries.end(), path,
                       [](const EmbeddedAsset& entry, std::string_view key) { return entry.path < key; });
  if (found == entries.end() || found->path != path) return nullptr;
  return &*found;
}

const EmbeddedAsset* resolve_asset(const AssetTable& table, std::string_view request_path) {
  // The web view hands over the path with its leading "/"; the table is keyed the same way.
  std::string_view relative = request_path;
  while (relative.starts_with('/')) relative.remove_prefix(1);
  while (relative.ends_with('/')) relative.remove_suffix(1);

  // For example "/docs/" is trimmed to "docs" and tried as "/docs", "/docs.html" and
  // "/docs/index.html". An empty path skips straight to "/index.html", and so does a path with no
  // match.
  if (!relative.empty()) {
    const std::string path = "/" + std::string(relative);
    for (const std::string& candidate : {path, path + ".html", path + "/index.html"}) {
      if (const EmbeddedAsset* asset = find_asset(table, candidate)) return asset;
    }
  }
  return find_asset(table, "/index.html");
}

Result<std::string> decompress_asset(const EmbeddedAsset& asset) {
  std::string body(asset.size, '\0');
  std::size_t produced = body.size();
  const BrotliDecoderResult result = BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(),
                                                             &produced, reinterpret_cast<std::uint8_t*>(body.data()));
  // Output shorter than the recorded size also counts as damage, because produced is compared with
  // asset.size.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || produced != asset.size) {
    return fail("embedded asset " + std::string(asset.path) + " is damaged");
  }
  return body;
}

Result<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path) {
  const EmbeddedAsset* asset = resolve_asset(table, request_path);
  if (asset == nullptr) return fail("no embedded asset answers " + std::string(request_path));
  auto body = decompress_asset(*asset);
  if (!body) return fail(body.error());
  return ServedAsset{std::move(*body), std::string(content_type_for(asset->path))};
}

}  // namespace kalmira

// The page's files, compressed with Brotli at build time and compiled into the executable as a
// read-only table (tools/embed_assets.cpp writes it; kalmira_embed_assets adds it to a program).
// They are decompressed on each request, never kept decompressed.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace kalmira {

struct EmbeddedAsset {
  std::string_view path;                      // begins with "/"
  std::span<const unsigned char> compressed;  // Brotli stream
  std::size_t size;                           // bytes once decompressed
};

// Entries sorted by path, byte by byte, so a lookup is a binary search.
struct AssetTable {
  std::span<const EmbeddedAsset> entries;
};

// The table compiled into the running program: every program that links the shell defines it
// through kalmira_embed_assets().
const AssetTable& embedded_page_assets();

// The entry with exactly this path, or null.
const EmbeddedAsset* find_asset(const AssetTable& table, std::string_view path);

// The entry that answers a request for `request_path`: the path itself, then with ".html", then
// with "/index.html", and finally "/index.html". An empty path (or "/") stands for index.html.
// Null only when the table has no index.html either.
const EmbeddedAsset* resolve_asset(const AssetTable& table, std::string_view request_path);

// The entry's bytes, decompressed.
Result<std::string> decompress_asset(const EmbeddedAsset& asset);

struct ServedAsset {
  std::string body;
  std::string content_type;
};

// What the web view receives for a request: resolution, decompression and content type in one.
Result<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path);

}  // namespace kalmira

// Helpers for the extraction tests: fixture archives from the Python script, recorded progress
// events, and snapshots of everything around the runtime folder.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "archive/extract.hpp"

namespace kalmira::testing {

// Test names from fixture names: "tar-two-pax" becomes "tar_two_pax".
template <class Case>
std::string fixture_name(const ::testing::TestParamInfo<Case>& info) {
  std::string name = info.param.fixture;
  for (char& c : name) {
    if (c == '-') c = '_';
  }
  return name;
}

// Writes the named fixture case to `output`; hostile cases aim at `outside`.
void make_fixture(const std::string& name, const std::string& output, const std::string& outside = "/nonexistent");

// Collects (processed, total) pairs.
struct ProgressLog {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> events;
  ExtractProgress callback() {
    return [this](std::uint64_t processed, std::uint64_t total) { events.emplace_back(processed, total); };
  }
};

// Everything below a folder, described without following links: type, permission bits,
// modification time, content or link target. Paths below `excluded` are left out.
using Snapshot = std::map<std::string, std::string>;
Snapshot snapshot(const std::string& folder, const std::string& excluded = "");

std::uint32_t mode_of(const std::string& path);  // permission bits, links not followed
std::int64_t mtime_of(const std::string& path);  // seconds, links not followed
bool is_folder(const std::string& path);         // a real folder, not a link to one
bool is_symlink(const std::string& path);
std::string link_target(const std::string& path);
std::uint64_t file_size(const std::string& path);
std::uint64_t allocated_bytes(const std::string& path);  // what the file system really holds

}  // namespace kalmira::testing

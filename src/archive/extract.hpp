// Unpacking a downloaded runtime package into the runtime folder, and the marker that proves it
// finished. A gzip-compressed tar package reports progress in compressed bytes read; a ZIP package
// in entries finished.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "layout/runtime_layout.hpp"

namespace kalmira {

// Called with (processed, total); it never fails and never stops the extraction.
using ExtractProgress = std::function<void(std::uint64_t processed, std::uint64_t total)>;

// "tar.gz" exactly selects extract_tar_gz; every other package type (upper case, "tgz", empty)
// selects extract_zip.
Status extract_package(const std::string& package, const std::string& runtime_folder, std::string_view package_type,
                       const ExtractProgress& progress);

Status extract_tar_gz(const std::string& package, const std::string& runtime_folder, const ExtractProgress& progress);

Status extract_zip(const std::string& package, const std::string& runtime_folder, const ExtractProgress& progress);

// Writes the marker: a new empty file in the runtime folder, made after whatever stood at its name
// (a file, a link, a folder) was removed without being followed.
Status mark_extracted(const std::string& runtime_folder);

// Removes the marker, and whatever else stands at its name, before a new extraction into the
// folder; a missing folder or marker is no error.
Status forget_extracted(const std::string& runtime_folder);

}  // namespace kalmira

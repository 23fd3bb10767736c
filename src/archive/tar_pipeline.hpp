// Unpacks a gzip-compressed tar stream on two threads: the calling thread inflates and parses
// (and so sends every progress event, in order), a writer thread does all file-system work. A
// bounded set of buffers and a bounded queue sit between them, so memory stays flat whatever the
// package size; the first failure in archive order is the one returned.
#pragma once

#include <string>

#include "archive/gzip_stream.hpp"
#include "common/result.hpp"

namespace kalmira {

Status unpack_tar_stream(GzipStream& gzip, const std::string& runtime_folder);

}  // namespace kalmira

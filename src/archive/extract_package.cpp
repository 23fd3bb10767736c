/*
 * Chooses the extractor by package type and runs the gzip-tar path. The package file is opened,
 * and its size gives the progress total. Its bytes then go through a counting reader, the package
 * input, the gzip decoder and finally the tar unpacker.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "archive/extract.hpp"
#include "archive/gzip_stream.hpp"
#include "archive/package_input.hpp"
#include "archive/tar_pipeline.hpp"
#include "platform/fd.hpp"
#include "platform/file_io.hpp"
#include "platform/os_error.hpp"

namespace kalmira {

Status extract_package(const std::string& package, const std::string& runtime_folder, std::string_view package_type,
                       const ExtractProgress& progress) {
  if (package_type == "tar.gz") return extract_tar_gz(package, runtime_folder, progress);
  return extract_zip(package, runtime_folder, progress);
}

Status extract_tar_gz(const std::string& package, const std::string& runtime_folder, const ExtractProgress& progress) {
  auto opened = open_read_only(package);
  if (!opened) return fail(opened.error());
  const UniqueFd& file = *opened;
  struct stat info {};
  // The size comes from the open descriptor, so it describes the same file that is read.
  if (::fstat(file.get(), &info) != 0) return fail_errno();

  std::uint64_t processed = 0;
  CountingReader reader(processed, progress, static_cast<std::uint64_t>(info.st_size), file.get());
  PackageInput input(reader);
  auto gzip = GzipStream::open(input);
  if (!gzip) return fail(gzip.error());
  // The gzip stream keeps a pointer to `input`, which lives in this frame, so it must be fully
  // consumed here before returning.
  return unpack_tar_stream(*gzip, runtime_folder);
}

}  // namespace kalmira

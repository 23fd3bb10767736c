// The ZIP path: libarchive decodes, the central directory read here gives the count, the order
// and the checks; names are placed by the ZIP rule and only data reaches the disk.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>

#include "archive/confined_root.hpp"
#include "archive/entry_names.hpp"
#include "archive/extract.hpp"
#include "archive/isal_api.hpp"
#include "archive/libarchive_api.hpp"
#include "archive/zip_directory.hpp"
#include "platform/fd.hpp"
#include "platform/file_io.hpp"
#include "platform/os_error.hpp"

namespace kalmira {

namespace {

constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::uint16_t kFlagEncrypted = 0x0001;
constexpr std::uint16_t kMethodWinZipAes = 99;
constexpr std::size_t kCopyBufferSize = 8192;

// What libarchive can decode: stored, deflate, bzip2, LZMA, Zstandard, XZ, PPMd. (Deflate64,
// method 9, is not among them.)
bool method_supported(std::uint16_t method) {
  switch (method) {
    case 0:
    case 8:
    case 12:
    case 14:
    case 93:
    case 95:
    case 98:
      return true;
    default:
      return false;
  }
}

std::string unsupported(std::string_view reason) { return std::string(zip_text::kUnsupported) + std::string(reason); }
std::string invalid(std::string_view reason) { return std::string(zip_text::kInvalid) + std::string(reason); }

// The package file as libarchive reads it; read and seek failures are remembered so that they can
// be told apart from damage to the archive.
struct PackageSource {
  int file = -1;
  int error = 0;
  std::array<char, 65536> buffer{};
};

la_ssize_t read_package(struct archive*, void* data, const void** buffer) {
  auto& source = *static_cast<PackageSource*>(data);
  ssize_t count;
  do {
    count = ::read(source.file, source.buffer.data(), source.buffer.size());
  } while (count < 0 && errno == EINTR);
  if (count < 0) {
    source.error = errno;
    return -1;
  }
  *buffer = source.buffer.data();
  return count;
}

la_int64_t seek_package(struct archive*, void* data, la_int64_t offset, int whence) {
  auto& source = *static_cast<PackageSource*>(data);
  const off_t position = ::lseek(source.file, static_cast<off_t>(offset), whence);
  if (position < 0) {
    source.error = errno;
    return ARCHIVE_FATAL;
  }
  return position;
}

la_int64_t skip_package(struct archive*, void* data, la_int64_t request) {
  auto& source = *static_cast<PackageSource*>(data);
  if (::lseek(source.file, static_cast<off_t>(request), SEEK_CUR) < 0) {
    source.error = errno;
    return 0;
  }
  return request;
}

// libarchive's reason for damage it met in the directory or a header.
std::string damage_text(const LibarchiveApi& api, struct archive* reader) {
  const char* reason = api.archive_error_string(reader);
  const std::string text = reason != nullptr ? reason : "unknown failure";
  if (text.starts_with("Unsupported") || text.find("not supported") != std::string::npos) return unsupported(text);
  return invalid(text);
}

// The text for a failure while an entry's data is decoded.
std::string data_failure_text(const LibarchiveApi& api, struct archive* reader, const PackageSource& source,
                              std::uint16_t method) {
  if (source.error != 0) return os_error_text(source.error);
  const char* reason = api.archive_error_string(reader);
  const std::string text = reason != nullptr ? reason : "";
  if (text.starts_with("ZIP bad CRC")) return "Invalid checksum";
  if (text.find("Unsupported ZIP compression method") != std::string::npos) {
    return unsupported("Compression method not supported");
  }
  if (method == 8) return "corrupt deflate stream";
  return text.empty() ? "corrupt compressed data" : text;
}

using ArchiveReader = std::unique_ptr<struct archive, int (*)(struct archive*)>;

// The folder that holds the mapped place, made when missing.
Result<ConfinedRoot::Folder> parent_folder(ConfinedRoot& root, const std::vector<std::string>& components) {
  std::span<const std::string> all(components);
  auto parent = root.find(all.first(all.size() - 1), true);
  if (parent.reach == ConfinedRoot::Reach::outside) return fail_errno(EACCES);
  if (parent.reach != ConfinedRoot::Reach::inside) return fail_errno(parent.error);
  return parent;
}

// Whether the mapped place is the marker's name in the runtime folder, however the folders on the
// way resolve. Only an entry with that last name pays for the lookup.
Result<bool> lands_on_marker(ConfinedRoot& root, const std::vector<std::string>& components) {
  if (components.empty() || components.back() != kExtractedMarkName) return false;
  auto parent = parent_folder(root, components);
  if (!parent) return fail(parent.error());
  return root.is_root(parent->fd);
}

// Creates (truncating) the file at the mapped place; a link standing there is replaced, never
// written through.
Result<UniqueFd> create_entry_file(ConfinedRoot& root, const std::vector<std::string>& components) {
  if (components.empty()) {
    // The name maps onto the runtime folder itself.
    auto folder = root.find(components, true);
    return fail_errno(folder.reach == ConfinedRoot::Reach::inside ? EISDIR : folder.error);
  }
  auto parent = parent_folder(root, components);
  if (!parent) return fail(parent.error());
  const char* name = components.back().c_str();
  constexpr int kFlags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::openat(parent->fd, name, kFlags, 0666);
  if (fd < 0 && errno == ELOOP) {
    if (::unlinkat(parent->fd, name, 0) != 0) return fail_errno();
    fd = ::openat(parent->fd, name, kFlags, 0666);
  }
  if (fd < 0) return fail_errno();
  return UniqueFd(fd);
}

}  // namespace

Status extract_zip(const std::string& package, const std::string& runtime_folder, const ExtractProgress& progress) {
  auto opened = open_read_only(package);
  if (!opened) return fail(opened.error());
  const UniqueFd& file = *opened;

  auto directory = ZipDirectory::read(file.get());
  if (!directory) return fail(directory.error());
  const std::uint64_t total = directory->places().size();
  if (total == 0) return {};

  // libarchive hands entries out in the order of their local headers; follow the same order.
  std::vector<ZipRecordPlace> order = directory->places();
  std::stable_sort(order.begin(), order.end(),
                   [](const ZipRecordPlace& a, const ZipRecordPlace& b) { return a.local_header < b.local_header; });

  auto loaded = load_libarchive();
  if (!loaded) return fail(loaded.error());
  auto isal = load_isal();
  if (!isal) return fail(isal.error());
  const LibarchiveApi& api = *loaded;
  ArchiveReader reader(api.archive_read_new(), api.archive_read_free);
  if (!reader) return fail("cannot create the ZIP reader");
  PackageSource source;
  source.file = file.get();
  api.archive_read_support_format_zip_seekable(reader.get());
  // Resource forks of Mac archives would be folded into other entries and change the count.
  (void)api.archive_read_set_options(reader.get(), "zip:!mac-ext");
  api.archive_read_set_seek_callback(reader.get(), seek_package);
  if (::lseek(file.get(), 0, SEEK_SET) < 0) return fail_errno();
  if (api.archive_read_open2(reader.get(), &source, nullptr, read_package, skip_package, nullptr) != ARCHIVE_OK) {
    if (source.error != 0) return fail(zip_text::kIoError);
    return fail(damage_text(api, reader.get()));
  }

  ConfinedRoot root(runtime_folder);
  std::array<std::byte, kCopyBufferSize> buffer;
  for (std::uint64_t i = 0; i < total; ++i) {
    auto record = directory->record(order[i]);
    if (!record) return fail(record.error());
    if ((record->flags & kFlagEncrypted) != 0 || record->method == kMethodWinZipAes) {
      return fail(unsupported("Password required to decrypt file"));
    }
    unsigned char signature[4] = {};
    ssize_t got;
    do {
      got = ::pread(file.get(), signature, sizeof signature, static_cast<off_t>(record->local_header));
    } while (got < 0 && errno == EINTR);
    if (got < 0) return fail(zip_text::kIoError);
    const std::uint32_t found = static_cast<std::uint32_t>(signature[0]) | signature[1] << 8 | signature[2] << 16 |
                                static_cast<std::uint32_t>(signature[3]) << 24;
    if (got != sizeof signature || found != kLocalHeaderSignature) return fail(invalid("Invalid local file header"));
    if (!method_supported(record->method)) return fail(unsupported("Compression method not supported"));

    struct archive_entry* entry = nullptr;
    const int opened = api.archive_read_next_header(reader.get(), &entry);
    if (opened == ARCHIVE_EOF) return fail(invalid("fewer entries than the central directory lists"));
    if (opened < ARCHIVE_WARN) {
      if (source.error != 0) return fail(zip_text::kIoError);
      return fail(damage_text(api, reader.get()));
    }

    const auto components = zip_member_place(record->name);
    auto on_marker = lands_on_marker(root, components);
    if (!on_marker) return fail(on_marker.error());
    if (*on_marker) {
      // The marker is ours alone: an entry that maps onto its name is skipped.
    } else if (record->name.ends_with('/')) {
      auto folder = root.find(components, true);
      if (folder.reach == ConfinedRoot::Reach::outside) return fail_errno(EACCES);
      if (folder.reach != ConfinedRoot::Reach::inside) return fail_errno(folder.error);
    } else {
      auto created = create_entry_file(root, components);
      if (!created) return fail(created.error());
      std::uint32_t crc = 0;
      if (api.archive_entry_filetype(entry) == AE_IFLNK) {
        // A link is written as a file holding its target text.
        const char* target = api.archive_entry_symlink(entry);
        const std::string_view text = target != nullptr ? target : "";
        if (auto written = write_all(created->get(), text); !written) return fail(written.error());
        crc = isal->crc32_gzip_refl(crc, reinterpret_cast<const unsigned char*>(text.data()), text.size());
      }
      for (;;) {
        const la_ssize_t count = api.archive_read_data(reader.get(), buffer.data(), buffer.size());
        if (count == 0) break;
        if (count < 0) return fail(data_failure_text(api, reader.get(), source, record->method));
        const std::span<const std::byte> chunk(buffer.data(), static_cast<std::size_t>(count));
        if (auto written = write_all(created->get(), chunk); !written) return fail(written.error());
        crc = isal->crc32_gzip_refl(crc, reinterpret_cast<const unsigned char*>(chunk.data()), chunk.size());
      }
      if (crc != record->crc) return fail("Invalid checksum");
    }
    if (progress) progress(i + 1, total);
  }
  return {};
}

}  // namespace kalmira

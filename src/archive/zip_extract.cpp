// The ZIP path: the central directory read here gives the count, the order and the checks; each
// entry's data is decoded on its own, never past its recorded size; names are placed by the ZIP
// rule, every file is created new, and only data reaches the disk, with the permission bits of
// entries made on Unix (through the file-creation mask).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <string>

#include "archive/confined_root.hpp"
#include "archive/entry_names.hpp"
#include "archive/extract.hpp"
#include "archive/isal_api.hpp"
#include "archive/zip_directory.hpp"
#include "archive/zip_entry_reader.hpp"
#include "platform/durability.hpp"
#include "platform/fd.hpp"
#include "platform/file_io.hpp"
#include "platform/os_error.hpp"

namespace kalmira {

namespace {

constexpr std::uint16_t kFlagEncrypted = 0x0001;
constexpr std::uint16_t kMethodWinZipAes = 99;
constexpr std::uint8_t kHostUnix = 3;
constexpr std::size_t kCopyBufferSize = 8192;

// The permission bits to give the written file: those of a regular file recorded on a Unix host,
// through the file-creation mask; nothing for every other entry, which keeps the mode of new files.
std::optional<mode_t> unix_permissions(const ZipRecord& record, mode_t mask) {
  if (record.made_by >> 8 != kHostUnix) return std::nullopt;
  const std::uint32_t mode = record.external_attributes >> 16;
  if ((mode & S_IFMT) != S_IFREG) return std::nullopt;
  return static_cast<mode_t>(mode & 0777) & ~mask;
}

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

// Creates the file at the mapped place, always new: whatever stands there (a file, a link, a hard
// link to a file elsewhere, a FIFO) is removed without being followed or opened; a folder is never
// replaced. Nothing is written through an existing name, and a read-only file left by an earlier
// run is no obstacle.
Result<UniqueFd> create_entry_file(ConfinedRoot& root, const std::vector<std::string>& components) {
  if (components.empty()) {
    // The name maps onto the runtime folder itself.
    auto folder = root.find(components, true);
    return fail_errno(folder.reach == ConfinedRoot::Reach::inside ? EISDIR : folder.error);
  }
  auto parent = parent_folder(root, components);
  if (!parent) return fail(parent.error());
  const char* name = components.back().c_str();
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::openat(parent->fd, name, kFlags, 0666);
  if (fd < 0 && errno == EEXIST) {
    if (::unlinkat(parent->fd, name, 0) != 0 && errno != ENOENT) return fail_errno();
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

  auto isal = load_isal();
  if (!isal) return fail(isal.error());
  ZipDecoderLibraries libraries;
  ConfinedRoot root(runtime_folder);
  const mode_t mask = file_creation_mask();
  std::array<std::byte, kCopyBufferSize> buffer;
  for (std::uint64_t i = 0; i < total; ++i) {
    auto record = directory->record(directory->places()[i]);
    if (!record) return fail(record.error());
    if ((record->flags & kFlagEncrypted) != 0 || record->method == kMethodWinZipAes) {
      return fail(zip_text::unsupported("Password required to decrypt file"));
    }
    auto data_offset = directory->data_offset(*record);
    if (!data_offset) return fail(data_offset.error());
    if (!zip_method_supported(record->method)) return fail(zip_text::unsupported("Compression method not supported"));

    const auto components = zip_member_place(record->name);
    if (components.size() > ConfinedRoot::kMaxDepth) {
      return fail(zip_text::unsupported("entry name is more than " + std::to_string(ConfinedRoot::kMaxDepth) +
                                        " folders deep"));
    }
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
      const ZipEntryData data{record->method,          record->flags, *data_offset,
                              record->compressed_size, record->size,  record->crc};
      auto reader = open_zip_entry(file.get(), data, libraries);
      if (!reader) return fail(reader.error());
      std::uint32_t crc = 0;
      std::uint64_t written = 0;
      for (;;) {
        // Room for one byte beyond the recorded size at most: that byte fails the entry unwritten,
        // so a package can never make more than it records.
        const std::uint64_t left = record->size - written;
        const std::size_t room = left >= buffer.size() ? buffer.size() : static_cast<std::size_t>(left) + 1;
        auto count = (*reader)->read(std::span(buffer.data(), room));
        if (!count) return fail(count.error());
        if (*count == 0) break;
        if (*count > left) return fail(zip_text::invalid(zip_text::kWrongSize));
        const std::span<const std::byte> chunk(buffer.data(), *count);
        if (auto done = write_all(created->get(), chunk); !done) return fail(done.error());
        crc = isal->crc32_gzip_refl(crc, reinterpret_cast<const unsigned char*>(chunk.data()), chunk.size());
        written += chunk.size();
      }
      if (written != record->size) return fail(zip_text::invalid(zip_text::kWrongSize));
      if (crc != record->crc) return fail("Invalid checksum");
      if (const auto permissions = unix_permissions(*record, mask);
          permissions && ::fchmod(created->get(), *permissions) != 0) {
        return fail_errno();
      }
      if (auto started = start_write_back(created->get()); !started) return started;
    }
    if (progress) progress(i + 1, total);
  }
  return {};
}

}  // namespace kalmira

// Writes tar members into the runtime folder by the entry rules: folders, symbolic links, hard
// links and files, each at its mapped place, with times as recorded and permission bits as
// recorded less the process's file-creation mask. Members
// whose names leave the runtime folder, textually or through links, are skipped.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/confined_root.hpp"
#include "archive/tar_reader.hpp"
#include "common/result.hpp"
#include "platform/fd.hpp"

namespace kalmira {

class TarUnpacker {
 public:
  explicit TarUnpacker(std::string runtime_folder);

  // Starts a member. A file member is then fed its data_size bytes through `data`; it is finished
  // (times, permission bits) by the call that delivers its last byte, or here when it has none.
  Status begin(const TarMember& member);
  Status data(std::span<const std::byte> bytes);

  // The text for a failure of the stream met after `begin`: inside a file being written it is
  // that file's "failed to unpack" text, otherwise the stream's own.
  std::string stream_failure(std::string_view text) const;

 private:
  Status unpack_onto_root(const TarMember& member);
  Status unpack_folder(const TarMember& member, const ConfinedRoot::Folder& parent, const std::string& name);
  Status unpack_symlink(const TarMember& member, const ConfinedRoot::Folder& parent, const std::string& name);
  Status unpack_hard_link(const TarMember& member, const ConfinedRoot::Folder& parent, const std::string& name);
  Status open_file(const TarMember& member, const ConfinedRoot::Folder& parent, const std::string& name);
  Status finish_file();
  std::string unpack_failure() const;

  // The permission bits to give for a recorded mode: its 0777 part through the file-creation mask.
  mode_t permissions(std::uint64_t mode) const { return static_cast<mode_t>(mode & 0777) & ~mask_; }

  ConfinedRoot root_;
  mode_t mask_;
  std::string destination_;  // the current member's place, as text

  // The file member in progress.
  UniqueFd file_;
  bool writing_ = false;
  std::uint64_t data_left_ = 0;
  std::string header_name_;
  std::optional<std::uint64_t> mode_, mtime_;
  bool sparse_ = false;
  std::vector<SparseRun> runs_;
  std::size_t run_ = 0;
  std::uint64_t run_done_ = 0;
  std::uint64_t real_size_ = 0;
};

}  // namespace kalmira

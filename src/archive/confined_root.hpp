// Finds folders inside the runtime folder through descriptors, so that nothing written there can
// be redirected elsewhere: every component is opened without following links, and a symbolic link
// on the way is followed by reading it and walking its target here, from the folder it sits in.
// A walk that climbs above the runtime folder (or a link with an absolute target elsewhere) is
// resolved by the file system, read only: when it leads back into the runtime folder the walk goes
// on from there, otherwise the place is outside. Folders once found stay open for the next member:
// extraction never removes or renames a folder, so a held descriptor keeps naming the same place.
#pragma once

#include <sys/types.h>

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/fd.hpp"

namespace kalmira {

class ConfinedRoot {
 public:
  enum class Reach { inside, outside, missing };

  // Folder levels below the runtime folder that a place may lie at. A descriptor is held per level
  // (in a process whose descriptor table others share), so deeper places are missing with
  // ENAMETOOLONG, whether named so or reached through links.
  static constexpr std::size_t kMaxDepth = 128;

  // A folder found inside; `fd` stays valid while this object lives.
  struct Folder {
    Reach reach = Reach::missing;
    int fd = -1;
    int error = 0;  // with Reach::missing: the error number a creation there would meet
    UniqueFd owned;
  };

  explicit ConfinedRoot(std::string path) : path_(std::move(path)) {}

  // The folder at `components` below the runtime folder (all ordinary names). With
  // `create_missing`, missing folders (the runtime folder included) are made with 0777 before the
  // umask.
  Folder find(std::span<const std::string> components, bool create_missing);

  const std::string& path() const { return path_; }

  // Whether `fd` (a folder found here) is the runtime folder itself, however it was reached.
  bool is_root(int fd) const;

 private:
  bool open_root(bool create_missing, int& error);
  Folder follow(std::vector<std::pair<int, UniqueFd>> stack, std::vector<std::string> pending, bool create_missing);

  std::string path_;
  UniqueFd root_;
  dev_t root_device_ = 0;
  ino_t root_inode_ = 0;
  std::string canonical_;  // the runtime folder with links resolved, for absolute link targets
  // Folders of the last lookup that involved no link: (name, descriptor) from the top down.
  std::vector<std::pair<std::string, UniqueFd>> chain_;
};

// Flags for descriptors that only name a folder for the *at calls.
int folder_open_flags();

}  // namespace kalmira

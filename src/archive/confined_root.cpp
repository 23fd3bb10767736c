#include "archive/confined_root.hpp"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <deque>
#include <memory>
#include <variant>

#include "platform/file_io.hpp"
#include "platform/retry.hpp"

namespace kalmira {

namespace {

constexpr int kLinkBudget = 40;  // as the kernel allows in one path

std::vector<std::string> split_components(std::string_view text) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto slash = text.find('/', start);
    const auto end = slash == std::string_view::npos ? text.size() : slash;
    if (end > start) pieces.emplace_back(text.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return pieces;
}

int open_folder_at(int at, const std::string& name) {
  return retry_on_interrupt([&] { return ::openat(at, name.c_str(), folder_open_flags() | O_NOFOLLOW); });
}

// The target of a link, or the error number of the failure.
std::variant<std::string, int> read_link_at(int at, const std::string& name) {
  std::string target(PATH_MAX + 1, '\0');
  const ssize_t length = ::readlinkat(at, name.c_str(), target.data(), target.size());
  if (length < 0) return errno;
  if (static_cast<std::size_t>(length) >= target.size()) return ENAMETOOLONG;
  target.resize(static_cast<std::size_t>(length));
  return target;
}

std::string joined(std::string_view base, const std::deque<std::string>& names, std::size_t count) {
  std::string path(base);
  for (std::size_t i = 0; i < count; ++i) {
    if (!path.ends_with('/')) path.push_back('/');
    path += names[i];
  }
  return path.empty() ? "/" : path;
}

// Whether the absolute `path` names `root` or something below it, textually.
bool is_at_or_below(std::string_view path, std::string_view root) {
  return path == root || (path.starts_with(root) && (root.ends_with('/') || path[root.size()] == '/'));
}

std::string_view parent_text(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == 0 || slash == std::string_view::npos ? std::string_view("/") : path.substr(0, slash);
}

// Where a walk that left the runtime folder at `base` (an absolute path) ends up with `pending`
// still to go: the names to walk on from the runtime folder when it comes back inside, or the
// place's reach when it does not. Only reads: the file system resolves the longest part of the
// path that exists.
struct Reentry {
  bool inside = false;
  std::deque<std::string> names;  // with inside: to walk from the runtime folder
  ConfinedRoot::Reach reach = ConfinedRoot::Reach::outside;
  int error = 0;
};

Reentry resolve_from_outside(std::string_view base, const std::deque<std::string>& pending, std::string_view root,
                             bool create_missing) {
  Reentry reentry;
  int whole_path_error = 0;
  for (std::size_t known = pending.size() + 1; known-- > 0;) {
    char resolved[PATH_MAX];
    if (::realpath(joined(base, pending, known).c_str(), resolved) == nullptr) {
      if (known == pending.size()) whole_path_error = errno;
      continue;
    }
    if (is_at_or_below(resolved, root)) {
      reentry.inside = true;
      const auto parts = split_components(std::string_view(resolved).substr(root.size()));
      reentry.names.assign(parts.begin(), parts.end());
      reentry.names.insert(reentry.names.end(), pending.begin() + static_cast<std::ptrdiff_t>(known), pending.end());
      return reentry;
    }
    if (known == pending.size()) return reentry;  // an existing folder outside
    break;
  }
  // The place is missing outside. Only a walk that creates folders would make it there, and that
  // is refused; otherwise the creation there fails as it would anywhere.
  if (!create_missing) {
    reentry.reach = ConfinedRoot::Reach::missing;
    reentry.error = whole_path_error;
  }
  return reentry;
}

// Opens the folder `name` in `at`, which `info` describes (a link is the caller's to walk); the
// descriptor, or -1 with `error` set.
int open_described_folder(int at, const std::string& name, const struct stat& info, int& error) {
  if (!S_ISDIR(info.st_mode)) {
    error = ENOTDIR;
    return -1;
  }
  const int fd = open_folder_at(at, name);
  if (fd < 0) error = errno;
  return fd;
}

// Puts the components of the link `name` in `at` in front of `pending`. A target that is absolute
// restarts the walk: from the runtime folder (`canonical`) when it lies below it, else it is
// `elsewhere`. Gives 0 or the error number.
int expand_link(int at, const std::string& name, std::string_view canonical, std::deque<std::string>& pending,
                bool& absolute, bool& elsewhere) {
  auto target = read_link_at(at, name);
  if (const int* error = std::get_if<int>(&target)) return *error;
  std::string_view text = std::get<std::string>(target);
  absolute = text.starts_with('/');
  elsewhere = absolute && !is_at_or_below(text, canonical);
  if (absolute && !elsewhere) text.remove_prefix(canonical.size());
  auto expansion = split_components(text);
  pending.insert(pending.begin(), std::make_move_iterator(expansion.begin()), std::make_move_iterator(expansion.end()));
  return 0;
}

}  // namespace

int folder_open_flags() {
#ifdef O_PATH
  return O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
  return O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif
}

bool ConfinedRoot::open_root(bool create_missing, int& error) {
  if (root_) return true;
  if (create_missing) {
    if (const int made = make_folders(path_); made != 0) {
      error = made;
      return false;
    }
  }
  const int fd = ::open(path_.c_str(), folder_open_flags());
  if (fd < 0) {
    error = errno;
    return false;
  }
  root_.reset(fd);
  struct stat info {};
  if (::fstat(fd, &info) == 0) {
    root_device_ = info.st_dev;
    root_inode_ = info.st_ino;
  }
  char resolved[PATH_MAX];
  canonical_ = ::realpath(path_.c_str(), resolved) != nullptr ? resolved : path_;
  return true;
}

bool ConfinedRoot::is_root(int fd) const {
  if (!root_) return false;
  if (fd == root_.get()) return true;
  struct stat info {};
  return ::fstat(fd, &info) == 0 && info.st_dev == root_device_ && info.st_ino == root_inode_;
}

// Looks at `name` in `at` without following a link there; with `create_missing`, a missing name
// becomes a new folder first. Gives 0 or the error number.
static int stat_or_make_folder(int at, const std::string& name, bool create_missing, struct stat& info) {
  if (::fstatat(at, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) return 0;
  if (errno != ENOENT || !create_missing) return errno;
  if (::mkdirat(at, name.c_str(), 0777) != 0 && errno != EEXIST) return errno;
  return ::fstatat(at, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

ConfinedRoot::Folder ConfinedRoot::find(std::span<const std::string> components, bool create_missing) {
  Folder folder;
  if (components.size() > kMaxDepth) {
    folder.error = ENAMETOOLONG;
    return folder;
  }
  if (!open_root(create_missing, folder.error)) return folder;

  // Reuse the folders that the last lookup opened for the same leading names.
  std::size_t shared = 0;
  while (shared < chain_.size() && shared < components.size() && chain_[shared].first == components[shared]) ++shared;
  chain_.resize(shared);

  for (std::size_t i = shared; i < components.size(); ++i) {
    const std::string& name = components[i];
    const int at = chain_.empty() ? root_.get() : chain_.back().second.get();
    struct stat info {};
    if (const int error = stat_or_make_folder(at, name, create_missing, info); error != 0) {
      folder.error = error;
      return folder;
    }
    if (S_ISLNK(info.st_mode)) {
      // From here on the textual names no longer line up with folders: walk the link.
      std::vector<std::pair<int, UniqueFd>> stack;
      stack.reserve(chain_.size());
      for (const auto& [ignored, fd] : chain_) stack.emplace_back(fd.get(), UniqueFd());
      std::vector<std::string> pending(components.begin() + static_cast<std::ptrdiff_t>(i), components.end());
      return follow(std::move(stack), std::move(pending), create_missing);
    }
    const int fd = open_described_folder(at, name, info, folder.error);
    if (fd < 0) return folder;
    chain_.emplace_back(name, UniqueFd(fd));
  }
  folder.reach = Reach::inside;
  folder.fd = chain_.empty() ? root_.get() : chain_.back().second.get();
  return folder;
}

ConfinedRoot::Folder ConfinedRoot::follow(std::vector<std::pair<int, UniqueFd>> stack,
                                          std::vector<std::string> pending_names, bool create_missing) {
  Folder folder;
  std::deque<std::string> pending(std::make_move_iterator(pending_names.begin()),
                                  std::make_move_iterator(pending_names.end()));
  int links = 0;
  // Leaves the runtime folder at `base`; true when the walk goes on inside.
  const auto leave = [&](std::string_view base) {
    auto reentry = resolve_from_outside(base, pending, canonical_, create_missing);
    if (!reentry.inside) {
      folder.reach = reentry.reach;
      folder.error = reentry.error;
      return false;
    }
    if (++links > kLinkBudget) {
      folder.error = ELOOP;
      return false;
    }
    stack.clear();
    pending = std::move(reentry.names);
    return true;
  };
  while (!pending.empty()) {
    const std::string name = std::move(pending.front());
    pending.pop_front();
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      if (stack.empty()) {
        if (!leave(parent_text(canonical_))) return folder;
        continue;
      }
      stack.pop_back();
      continue;
    }
    const int at = stack.empty() ? root_.get() : stack.back().first;
    struct stat info {};
    if (const int error = stat_or_make_folder(at, name, create_missing, info); error != 0) {
      folder.error = error;
      return folder;
    }
    if (S_ISLNK(info.st_mode)) {
      if (++links > kLinkBudget) {
        folder.error = ELOOP;
        return folder;
      }
      bool absolute = false;
      bool elsewhere = false;
      if (const int error = expand_link(at, name, canonical_, pending, absolute, elsewhere); error != 0) {
        folder.error = error;
        return folder;
      }
      if (absolute) stack.clear();
      // A target elsewhere is resolved from the file system's root.
      if (elsewhere && !leave("/")) return folder;
      continue;
    }
    if (stack.size() >= kMaxDepth) {
      folder.error = ENAMETOOLONG;
      return folder;
    }
    const int fd = open_described_folder(at, name, info, folder.error);
    if (fd < 0) return folder;
    stack.emplace_back(fd, UniqueFd(fd));
  }
  folder.reach = Reach::inside;
  if (stack.empty()) {
    folder.fd = root_.get();
  } else {
    folder.fd = stack.back().first;
    folder.owned = std::move(stack.back().second);
  }
  return folder;
}

}  // namespace kalmira

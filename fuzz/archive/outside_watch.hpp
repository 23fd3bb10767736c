// A throwaway place for one extraction at a time: sentinel files and folders around a runtime
// folder, and a check after each extraction that nothing outside the runtime folder changed. For
// ZIP packages the runtime folder also holds things before each extraction (a file, a folder, a
// hard link to a file outside, a FIFO, a link), and the check covers those that the archive does
// not name, and every entry's recorded size against what stands at its place.
// Shared by the fuzz targets and the test that replays their corpus.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kalmira::fuzzing {

enum class PackageKind { tar_gz, zip };

class OutsideWatch {
 public:
  OutsideWatch();
  ~OutsideWatch();
  OutsideWatch(const OutsideWatch&) = delete;
  OutsideWatch& operator=(const OutsideWatch&) = delete;

  // Extracts `package` into the runtime folder and, when that succeeds, marks it complete.
  // Returns a description of what changed outside it or what is wrong at the marker's name, empty
  // when nothing is. The runtime folder is cleared afterwards.
  std::string extract(std::span<const std::uint8_t> package, PackageKind kind);

  const std::string& root() const { return root_; }

 private:
  std::map<std::string, std::string> snapshot() const;
  void clear_runtime() const;
  void plant_in_runtime() const;
  std::string check_zip(std::string_view package, const std::map<std::string, std::string>& planted) const;

  std::string root_;
  std::string runtime_;
  std::string package_;
  std::string linked_;  // a file outside with a second name in the runtime folder
  std::map<std::string, std::string> before_;
  std::map<std::string, ino_t> planted_inodes_;
  std::vector<int>
      held_;  // the planted items, open while an extraction runs  // of the last extraction's planted items
};

// A fuzz input: for the tar path, a first byte with its low bit clear means "the rest is a tar
// stream, gzip it first" (so that mutations reach the tar reader); otherwise the rest is the
// package as it is.
std::string package_from_input(std::span<const std::uint8_t> input, PackageKind kind);

}  // namespace kalmira::fuzzing

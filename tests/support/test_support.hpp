// Helpers shared by the tests: throwaway folders, environment guards, running programs.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kalmira::testing {

// A fresh folder under $TMPDIR (or /tmp), removed with everything below it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Sets (or, with nullopt, unsets) an environment variable for the life of the guard.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// A small tmpfs mounted in a mount namespace of this test process alone (and the programs it
// starts); needs root. mounted() says whether it worked, so that a test can skip otherwise.
class SmallFileSystem {
 public:
  SmallFileSystem(const std::string& mount_point, const std::string& size);
  ~SmallFileSystem();
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::string mount_point_;
  bool mounted_ = false;
};

void write_text(const std::string& path, const std::string& text, unsigned mode = 0644);
std::string read_text(const std::string& path);
bool exists(const std::string& path);
void make_folders(const std::string& path);

// Polls until the file exists or the time is up.
bool wait_for_file(const std::string& path, std::chrono::milliseconds limit = std::chrono::seconds(20));

struct ProgramRun {
  int exit_status = -1;  // the status, or 128 + signal
  std::string out;
  std::string err;
};

// Runs a program to its end with exactly the given environment (no shell involved).
ProgramRun run_program(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment,
                       std::chrono::seconds limit = std::chrono::seconds(60));

// The current environment as a map, to start from in run_program.
std::map<std::string, std::string> current_environment();

// The program file as built: native image with the launcher archive appended.
std::string program_path();

// Settings folder below a given home.
std::string settings_folder_below(const std::string& home);

// JSON text of nested arrays and objects, `levels` deep, around a null.
std::string nested_json(std::size_t levels);

// Sanitizer builds check every byte of a long input many times slower: tests that need a huge
// input to show a fault take a smaller one there, still far above the bound they check.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

// What a piece of work did in a forked child: its own answer, and how far the child's peak
// resident memory rose above what it held when it was forked.
struct ChildMemory {
  bool succeeded = false;
  long peak_growth_kib = 0;
};

// Runs `work` in a forked child, so that the figure is that of the work alone. Nothing when the
// child could not be run or measured (no /proc), or died (for example of an uncaught bad_alloc).
std::optional<ChildMemory> measure_in_child(const std::function<bool()>& work);

}  // namespace kalmira::testing

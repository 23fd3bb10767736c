/*
 * Derives every settings-folder path from the home folder, recomputing it on each call, and checks
 * release file names against the entries that folder reserves.
 */
#include "layout/runtime_layout.hpp"

#include "platform/file_io.hpp"
#include "platform/home.hpp"

namespace kalmira {

Result<std::string> settings_folder() {
  const auto home = home_folder();
  // A missing home gives the fixed kNoSettingsFolder text rather than a system error.
  if (!home) return fail(std::string(kNoSettingsFolder));
  return join_path(join_path(*home, "Library/Application Support"), "KalmiraStore");
}

namespace {

Result<std::string> in_settings_folder(std::string_view name) {
  auto folder = settings_folder();
  // The failure is passed on unchanged.
  if (!folder) return folder;
  return join_path(*folder, name);
}

}  // namespace

Result<std::string> settings_file_path() { return in_settings_folder(kSettingsFileName); }

Result<std::string> pending_update_path() { return in_settings_folder(kPendingUpdateName); }

std::string runtime_folder_name(std::uint32_t feature_version) { return "JRE-" + std::to_string(feature_version); }

std::string runtime_folder(std::string_view settings_folder, std::uint32_t feature_version) {
  return join_path(settings_folder, runtime_folder_name(feature_version));
}

std::string marker_path(std::string_view runtime_folder) { return join_path(runtime_folder, kExtractedMarkName); }

// Example: "/opt/app/run.bin" gives "/opt/app/run.exe.old"; "tool" gives "tool.exe.old"; with no
// slash the whole string is the name.
std::string old_copy_path(std::string_view executable) {
  const std::size_t slash = executable.rfind('/');
  const std::size_t name_start = slash == std::string_view::npos ? 0 : slash + 1;
  const std::string_view name = executable.substr(name_start);
  const std::size_t dot = name.rfind('.');
  // A dot at position 0 starts a hidden name and is kept: "/x/.profile" gives
  // "/x/.profile.exe.old".
  const std::string_view stem = dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
  return std::string(executable.substr(0, name_start)) + std::string(stem) + ".exe.old";
}

Status check_package_file_name(std::string_view filename, std::string_view runtime_name) {
  // A string_view can hold a NUL byte, which would cut the name short once it is passed to the
  // system as a C string, so it is refused with the separators and dot names.
  const bool plain = !filename.empty() && filename != "." && filename != ".." &&
                     filename.find('/') == std::string_view::npos && filename.find('\0') == std::string_view::npos;
  const bool reserved = filename == kSettingsFileName || filename == kPendingUpdateName || filename == runtime_name;
  if (plain && !reserved) return {};
  std::string shown(filename);
  // The name shown in the message carries '?' in place of each NUL byte.
  for (char& c : shown) {
    if (c == '\0') c = '?';
  }
  return fail("Refusing the release file name \"" + shown +
              "\": it must be a plain file name inside the settings folder");
}

}  // namespace kalmira

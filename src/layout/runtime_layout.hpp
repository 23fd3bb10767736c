// Every name and path in the per-user settings folder, and the name of the old copy that a
// self-replacement leaves beside the program. Everything else asks here; renaming one of them is
// a change to this file alone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace kalmira {

inline constexpr std::string_view kNoSettingsFolder = "Cannot find AppData directory";
inline constexpr std::string_view kSettingsFileName = "kalmira-config.json";
// A new copy of the program that the Java launcher stages for the next start.
inline constexpr std::string_view kPendingUpdateName = "pending-update";
// The empty file whose existence alone says that a runtime folder is complete.
inline constexpr std::string_view kExtractedMarkName = "success-extracted-mark";

// <home>/Library/Application Support/KalmiraStore, computed afresh on every call; touches nothing.
Result<std::string> settings_folder();
Result<std::string> settings_file_path();
Result<std::string> pending_update_path();

// "JRE-<feature version>": the runtime folder's name inside the settings folder.
std::string runtime_folder_name(std::uint32_t feature_version);
std::string runtime_folder(std::string_view settings_folder, std::uint32_t feature_version);
std::string marker_path(std::string_view runtime_folder);

// The old copy's path: the file name's extension (after the last dot, unless that dot starts the
// name) replaced by "exe.old", or ".exe.old" appended when there is none.
std::string old_copy_path(std::string_view executable);

// The release's file name must name one file directly inside the settings folder, and none of the
// folder's own files (the settings file, a staged update, the runtime folder `runtime_name`):
// anything else is refused before it is used as a path.
Status check_package_file_name(std::string_view filename, std::string_view runtime_name);

}  // namespace kalmira

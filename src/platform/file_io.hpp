#pragma once

#include <sys/types.h>

#include <cstddef>
#include <span>
#include <string>

#include "common/result.hpp"
#include "platform/fd.hpp"

namespace kalmira {

// Writes every byte, repeating writes interrupted by a signal and continuing after partial writes.
// A write that accepts no bytes fails with "failed to write whole buffer".
Status write_all(int fd, std::span<const std::byte> data);
Status write_all(int fd, std::string_view text);

// Opens for writing, creating with 0666 (before the umask) and truncating.
Result<UniqueFd> create_truncate(const std::string& path);
// The same, open for reading too.
Result<UniqueFd> create_truncate_readable(const std::string& path);

// Opens for reading, retrying when a signal interrupts the open.
Result<UniqueFd> open_read_only(const std::string& path);

// Opens for reading only what is a regular file, or a link to one. The open never blocks, so a FIFO,
// device or socket at the name fails at once ("Not a regular file" for those that open at all).
Result<UniqueFd> open_regular_file(const std::string& path);

// Creates the folder and every missing ancestor with 0777 (before the umask); existing folders are
// no error.
Status create_folders(const std::string& path);
// The same, giving the error number of the failure or 0.
int make_folders(const std::string& path);

// Reads a whole regular file (see open_regular_file).
Result<std::string> read_file(const std::string& path);

// The folder part of a path: everything before the last '/' ("." when there is none).
std::string parent_folder(std::string_view path);

// The process's file-creation mask. Read without changing it where the system allows (Linux), so
// that threads creating files meanwhile never see another mask.
mode_t file_creation_mask();

// Joins a folder and a relative path with one separator.
std::string join_path(std::string_view folder, std::string_view name);

}  // namespace kalmira

// Getting written files onto stable storage. A file's data may sit in memory long after it was
// written (tens of seconds on Linux); a power cut then leaves the file short or empty while its
// name and size may already be on disk.
#pragma once

#include <string>

#include "common/result.hpp"

namespace kalmira {

// Starts writing a finished file's data to storage without waiting for it to get there, so that a
// later flush_file_system finds little left to do. Where the system offers no such hint the data
// is written here and now.
Status start_write_back(int fd);

// Waits until everything written so far to the file system that holds the open file or folder `fd`
// (file data, folder entries, sizes, links) is on stable storage.
Status flush_file_system(int fd);

// Waits until the open file's data and metadata, or the open folder's entries, are on stable
// storage.
Status flush_one(int fd);

// flush_one for a folder named by its path.
Status flush_folder(const std::string& path);

}  // namespace kalmira

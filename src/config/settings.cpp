#include "config/settings.hpp"

#include <istream>
#include <utility>

#include "platform/file_io.hpp"
#include "platform/file_stream_buffer.hpp"

namespace kalmira {

std::optional<Config> load_config() {
  const auto path = settings_file_path();
  if (!path) return std::nullopt;
  // Anything but a regular file (a FIFO, a device, a link to one) is no record, at once. The file
  // is read piece by piece: whatever its size, only the record's own fields are kept.
  auto file = open_regular_file(*path);
  if (!file) return std::nullopt;
  FileStreamBuffer buffer(std::move(*file));
  std::istream input(&buffer);
  auto config = parse_config(input);
  if (!buffer.failure().empty()) return std::nullopt;
  return config;
}

Status save_config(const Config& config) {
  const auto path = settings_file_path();
  if (!path) return fail(path.error());
  if (auto made = create_folders(parent_folder(*path)); !made) return made;
  const std::string text = serialize_config(config);
  auto file = create_truncate(*path);
  if (!file) return fail(file.error());
  return write_all(file->get(), text);
}

}  // namespace kalmira

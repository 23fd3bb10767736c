#include "config/settings.hpp"

#include "platform/file_io.hpp"

namespace kalmira {

std::optional<Config> load_config() {
  const auto path = settings_file_path();
  if (!path) return std::nullopt;
  // Anything but a regular file (a FIFO, a device, a link to one) is no record, at once.
  const auto text = read_file(*path);
  if (!text) return std::nullopt;
  return parse_config(*text);
}

Status save_config(const Config& config) {
  const auto path = settings_file_path();
  if (!path) return fail(path.error());
  if (auto made = create_folders(path->substr(0, path->rfind('/'))); !made) return made;
  const std::string text = serialize_config(config);
  auto file = create_truncate(*path);
  if (!file) return fail(file.error());
  return write_all(file->get(), text);
}

}  // namespace kalmira

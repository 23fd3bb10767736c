#include "launch/launcher.hpp"

#include "platform/exe_path.hpp"
#include "platform/file_io.hpp"
#include "platform/spawn.hpp"

namespace kalmira {

Status start_launcher(const std::string& runtime_folder) {
  const std::string java = join_path(runtime_folder, "bin/java");
  const auto executable = own_executable_path();
  if (!executable) return fail(executable.error());
  return spawn_detached(java, {java, "-Dlauncher.noJavaCheck=true", "-jar", *executable});
}

}  // namespace kalmira

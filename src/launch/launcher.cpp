/*
 * Joins the runtime folder with bin/java and spawns it detached, passing that same path both as
 * the program and as argument zero.
 */
#include "launch/launcher.hpp"

#include "platform/file_io.hpp"
#include "platform/spawn.hpp"

namespace kalmira {

Status start_launcher(const std::string& runtime_folder, const Result<std::string>& own_executable) {
  if (!own_executable) return fail(own_executable.error());
  const std::string java = join_path(runtime_folder, "bin/java");
  return spawn_detached(java, {java, "-Dlauncher.noJavaCheck=true", "-jar", *own_executable});
}

}  // namespace kalmira

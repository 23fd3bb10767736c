#include <gtest/gtest.h>

#include "layout/runtime_layout.hpp"
#include "startup/self_update.hpp"

namespace kalmira {
namespace {

TEST(OldCopyPath, ReplacesTheExtensionOrAppendsOne) {
  const struct {
    const char* executable;
    const char* old_copy;
  } cases[] = {
      {"/opt/app/tool", "/opt/app/tool.exe.old"},     {"/opt/app/tool.bin", "/opt/app/tool.exe.old"},
      {"/opt/app/.tool", "/opt/app/.tool.exe.old"},   {"/opt/app/tool.tar.gz", "/opt/app/tool.tar.exe.old"},
      {"/opt/app.d/tool", "/opt/app.d/tool.exe.old"}, {"tool.bin", "tool.exe.old"},
  };
  for (const auto& c : cases) EXPECT_EQ(old_copy_path(c.executable), c.old_copy) << c.executable;
}

}  // namespace
}  // namespace kalmira

/*
 * Checks which release file names check_package_file_name accepts. Single plain names pass, even
 * odd ones like "..x" or a backslash. Empty and dot names, names with slashes or an embedded NUL,
 * and the names listed as taken are refused, including the runtime folder name given as the second
 * argument.
 */
#include <gtest/gtest.h>

#include "layout/runtime_layout.hpp"

namespace kalmira {
namespace {

TEST(PackageFileName, OnlyAPlainNameOfItsOwnIsUsed) {
  using namespace std::string_literals;
  for (const char* name : {"bellsoft-jre25+37-macos-aarch64-full.tar.gz", "a", ".hidden", "..x", "x..", "a\\b"}) {
    EXPECT_TRUE(check_package_file_name(name, "JRE-25").has_value()) << name;
  }
  // std::string literals keep the embedded NUL in "x\0y", which a const char* would cut off after
  // "x".
  for (const std::string& name : {""s, "."s, ".."s, "/etc/passwd"s, "../x.tar.gz"s, "a/b"s, "a/"s, "x\0y"s,
                                  "kalmira-config.json"s, "pending-update"s, "JRE-25"s}) {
    const auto checked = check_package_file_name(name, "JRE-25");
    ASSERT_FALSE(checked.has_value()) << name;
    EXPECT_TRUE(checked.error().starts_with("Refusing the release file name \"")) << checked.error();
  }
}

}  // namespace
}  // namespace kalmira

#include <gtest/gtest.h>

#include "config/settings.hpp"
#include "support/test_support.hpp"

namespace kalmira {
namespace {

using testing::TempDir;

TEST(Settings, Smoke) {
  Config config{"25+37", 25, {1735689600, 0}};
  EXPECT_EQ(serialize_config(config), "{\n  \"java_version\": \"25+37\",\n  \"java_feature_version\": 25,\n  \"install_date\": \"2025-01-01T00:00:00Z\"\n}");
  EXPECT_EQ(parse_config(serialize_config(config)), config);
}

}  // namespace
}  // namespace kalmira

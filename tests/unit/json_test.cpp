#include "base/json.hpp"

#include <gtest/gtest.h>

namespace mirovane {
TEST(Json, Placeholder) { EXPECT_TRUE(json::parse("{}").has_value()); }
}

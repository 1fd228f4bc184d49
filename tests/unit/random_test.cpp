#include "base/random.hpp"

#include <gtest/gtest.h>

#include <set>

namespace mirovane {
namespace {

TEST(RandomHex, GivesTwoLowerCaseHexDigitsPerByteAndNeverRepeats) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const auto secret = random_hex(32);
    ASSERT_TRUE(secret.has_value()) << secret.error();
    ASSERT_EQ(secret->size(), 64u);
    EXPECT_EQ(secret->find_first_not_of("0123456789abcdef"), std::string::npos) << *secret;
    EXPECT_TRUE(seen.insert(*secret).second) << "repeated: " << *secret;
  }
  // Every digit turns up across 4096 of them: the bytes are not stuck at a few values.
  std::set<char> digits;
  for (const auto& s : seen) digits.insert(s.begin(), s.end());
  EXPECT_EQ(digits.size(), 16u);
  EXPECT_EQ(random_hex(0).value(), "");
  EXPECT_EQ(random_hex(300).value().size(), 600u) << "a request past 256 bytes is filled whole";
}

}  // namespace
}  // namespace mirovane

#include "platform/lead_bytes.h"

#include <gtest/gtest.h>

#include <vector>

namespace varnel {
namespace {

std::bitset<256> Bytes(std::initializer_list<std::pair<unsigned, unsigned>> spans) {
  std::bitset<256> bytes;
  for (const auto& [first, last] : spans) {
    for (unsigned b = first; b <= last; ++b) bytes.set(b);
  }
  return bytes;
}

TEST(LeadBytesFromRangesTest, ReadsThePairsUpToTheClosingZeros) {
  // Code page 932 (Shift JIS), as GetCPInfo gives it, with stale bytes after
  // the closing pair that must not count.
  const std::vector<unsigned char> cp932 = {0x81, 0x9F, 0xE0, 0xFC, 0, 0, 0xA1, 0xA1, 0, 0, 0, 0};
  EXPECT_EQ(LeadBytesFromRanges(cp932.data(), cp932.size()), Bytes({{0x81, 0x9F}, {0xE0, 0xFC}}));
  // A single-byte code page has no range at all.
  const std::vector<unsigned char> none(12, 0);
  EXPECT_EQ(LeadBytesFromRanges(none.data(), none.size()).count(), 0u);
}

TEST(LeadBytesFromRangesTest, AFullTableAndOneByteRangesAndInvertedPairs) {
  // Six pairs fill the table; there is no closing pair to find.
  const std::vector<unsigned char> full = {0x81, 0x81, 0x90, 0x92, 0xFF, 0xFF,
                                           0xA0, 0x9F, 0x40, 0x40, 0xFE, 0xFE};
  EXPECT_EQ(LeadBytesFromRanges(full.data(), full.size()),
            Bytes({{0x81, 0x81}, {0x90, 0x92}, {0xFF, 0xFF}, {0x40, 0x40}, {0xFE, 0xFE}}));
}

}  // namespace
}  // namespace varnel

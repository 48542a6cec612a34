#include "platform/lead_bytes.h"

namespace varnel {

std::bitset<256> LeadBytesFromRanges(const unsigned char* ranges, std::size_t size) {
  std::bitset<256> lead;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    const unsigned first = ranges[i];
    const unsigned last = ranges[i + 1];
    if (first == 0 && last == 0) break;
    for (unsigned byte = first; byte <= last; ++byte) lead.set(byte);
  }
  return lead;
}

}  // namespace varnel

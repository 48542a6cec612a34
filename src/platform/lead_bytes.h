// The lead bytes of a double-byte code page, from the table in which
// Windows describes them.
#ifndef VARNEL_PLATFORM_LEAD_BYTES_H_
#define VARNEL_PLATFORM_LEAD_BYTES_H_

#include <bitset>
#include <cstddef>

namespace varnel {

/// The bytes that begin a double-byte character, given the lead-byte ranges
/// of a code page as GetCPInfo reports them (CPINFO::LeadByte): pairs of
/// first and last byte, ended by a pair of zeros or by the end of the
/// `size` bytes. A pair whose first byte is above its last names no byte.
std::bitset<256> LeadBytesFromRanges(const unsigned char* ranges, std::size_t size);

}  // namespace varnel

#endif  // VARNEL_PLATFORM_LEAD_BYTES_H_

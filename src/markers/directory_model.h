// A plain model of the DOS directory rule, for the tests and the fuzzer to
// hold DosDirectory against. It is written the way the rule is told: a
// forward pass marks the second bytes of double-byte characters, then a
// backward scan finds the last delimiter and decides whether to keep it.
#ifndef VARNEL_MARKERS_DIRECTORY_MODEL_H_
#define VARNEL_MARKERS_DIRECTORY_MODEL_H_

#include <bitset>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace varnel {

/// The lead bytes of code page 932 (Shift JIS).
inline std::bitset<256> Cp932LeadBytes() {
  std::bitset<256> lead;
  for (std::size_t b = 0x81; b <= 0x9F; ++b) lead.set(b);
  for (std::size_t b = 0xE0; b <= 0xFC; ++b) lead.set(b);
  return lead;
}

/// The directory of `path` by the DOS rule, told plainly.
inline std::string DosDirectoryModel(std::string_view path, const std::bitset<256>& lead_bytes) {
  const std::size_t size = path.size();
  // second[i]: byte i is the second byte of a double-byte character. A lead
  // byte in the last place has no second byte and stands alone.
  std::vector<bool> second(size, false);
  for (std::size_t i = 0; i < size; ++i) {
    if (lead_bytes[static_cast<unsigned char>(path[i])] && i + 1 < size) {
      second[i + 1] = true;
      ++i;
    }
  }
  auto is_delimiter = [&](std::size_t i) {
    return (path[i] == '\\' || path[i] == ':') && !second[i];
  };
  for (std::size_t i = size; i-- > 0;) {
    if (!is_delimiter(i)) continue;
    const bool drop = path[i] == '\\' && i != 0 && !is_delimiter(i - 1);
    return std::string(path.substr(0, drop ? i : i + 1));
  }
  return std::string();
}

}  // namespace varnel

#endif  // VARNEL_MARKERS_DIRECTORY_MODEL_H_

// The DOS directory rule against its plain model (markers/directory_model.h),
// under the lead-byte table of the input and under code page 932; the
// marker base is that directory and "\E". The POSIX rule returns a prefix.
// Input: 32 bytes of lead-byte table, then the path.
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "markers/directory.h"
#include "markers/directory_model.h"
#include "markers/markers.h"

namespace {

void Check(const std::string& path, const std::bitset<256>& lead) {
  const std::string directory = varnel::DosDirectory(path, lead);
  if (directory != varnel::DosDirectoryModel(path, lead)) std::abort();
  varnel::PathSyntax dos;
  dos.style = varnel::PathSyntax::Style::kDos;
  dos.lead_bytes = lead;
  if (varnel::MarkerBase(path, dos) != directory + "\\E") std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 32) return 0;
  std::bitset<256> lead;
  for (std::size_t bit = 0; bit < 256; ++bit) lead[bit] = ((data[bit / 8] >> (bit % 8)) & 1U) != 0;
  const std::string path(reinterpret_cast<const char*>(data + 32), size - 32);

  Check(path, lead);
  static const std::bitset<256> cp932 = varnel::Cp932LeadBytes();
  Check(path, cp932);
  const std::string posix = varnel::PosixDirectory(path);
  if (path.compare(0, posix.size(), posix) != 0) std::abort();
  return 0;
}

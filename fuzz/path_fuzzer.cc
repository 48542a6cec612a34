// Windows paths as the system's wide text: generalized UTF-8 spells any
// sequence of UTF-16 units and reads it back unchanged, and the form handed
// to the wide file calls keeps its promises for any path and current
// directory: an extended-length form has no run of separators, no `.` or
// `..` name and no `/` that its input did not already hold in that form.
//
// Input layout: byte 0 is where the current directory ends (in UTF-16
// units, modulo their number); the rest is UTF-16 units, little-endian:
// the current directory, then the path.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/path_form.h"
#include "platform/wtf8.h"

namespace {

bool IsExtended(std::u16string_view path) { return path.substr(0, 4) == u"\\\\?\\"; }

// `\\?\` written with either separator: the system reads `//?/` as that
// prefix too, so such an input is already in the extended-length form.
bool ReadsExtended(std::u16string_view path) {
  auto separator = [](char16_t c) { return c == u'\\' || c == u'/'; };
  return path.size() >= 4 && separator(path[0]) && separator(path[1]) && path[2] == u'?' &&
         separator(path[3]);
}

void CheckForm(const std::u16string& path, const std::u16string& current) {
  const std::u16string form = varnel::SystemPathForm(path, current);
  if (path.empty() != form.empty()) std::abort();
  if (!IsExtended(form) || ReadsExtended(path)) return;
  // A current directory in the extended-length form is taken as it stands,
  // `/` and all, as the system takes it (GetCurrentDirectoryW itself gives
  // the plain form).
  if (!varnel::IsFullyQualified(path) && ReadsExtended(current)) return;
  const std::u16string_view rest = std::u16string_view(form).substr(4);
  if (rest.find(u"\\\\") != std::u16string_view::npos) std::abort();
  if (rest.find(u'/') != std::u16string_view::npos) std::abort();
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = rest.find(u'\\', start);
    const std::u16string_view name = rest.substr(start, end - start);
    if (name == u"." || name == u"..") std::abort();
    if (end == std::u16string_view::npos) break;
    start = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  std::u16string units;
  for (std::size_t i = 1; i + 1 < size; i += 2) {
    units += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
  }
  if (varnel::Wtf8ToUtf16(varnel::Utf16ToWtf8(units)) != units) std::abort();
  // Any bytes read as generalized UTF-8 spell text that then round-trips.
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::u16string read = varnel::Wtf8ToUtf16(bytes);
  if (varnel::Wtf8ToUtf16(varnel::Utf16ToWtf8(read)) != read) std::abort();

  const std::size_t cut = units.empty() ? 0 : data[0] % (units.size() + 1);
  CheckForm(units.substr(cut), units.substr(0, cut));
  return 0;
}

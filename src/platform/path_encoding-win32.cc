#include "platform/path_encoding-win32.h"

#include <climits>
#include <vector>

#include "platform/lead_bytes.h"
#include "platform/path_form.h"
#include "platform/wtf8.h"

namespace varnel {

namespace {

std::u16string ToU16(std::wstring_view text) { return std::u16string(text.begin(), text.end()); }
std::wstring FromU16(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }

// The code page's bytes for `text`, or nothing if it cannot spell every
// character exactly. WC_NO_BEST_FIT_CHARS turns a character without an
// exact match into the default character instead of a look-alike; see
// https://learn.microsoft.com/windows/win32/api/stringapiset/nf-stringapiset-widechartomultibyte
bool ExactBytes(std::wstring_view text, UINT code_page, std::string& bytes) {
  if (text.empty()) return true;
  if (text.size() > INT_MAX / 4) return false;
  const int length = static_cast<int>(text.size());
  BOOL used_default = FALSE;
  const int size = WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, text.data(), length,
                                       nullptr, 0, nullptr, &used_default);
  if (size <= 0 || used_default) return false;
  bytes.assign(static_cast<std::size_t>(size), '\0');
  if (WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, text.data(), length, bytes.data(), size,
                          nullptr, &used_default) != size ||
      used_default) {
    return false;
  }
  // The flag does not cover every many-to-one mapping of every code page:
  // only a round trip proves the bytes name this path and no other.
  std::wstring back(text.size() + 1, L'\0');
  const int back_length = MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes.data(), size,
                                              back.data(), static_cast<int>(back.size()));
  return back_length == length && back.compare(0, text.size(), text) == 0;
}

std::wstring FromCodePage(std::string_view bytes, UINT code_page) {
  if (bytes.empty() || bytes.size() > INT_MAX) return std::wstring();
  const int length = static_cast<int>(bytes.size());
  const int size = MultiByteToWideChar(code_page, 0, bytes.data(), length, nullptr, 0);
  if (size <= 0) return std::wstring();
  std::wstring text(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(code_page, 0, bytes.data(), length, text.data(), size);
  return text;
}

std::wstring CurrentDirectory() {
  const DWORD size = GetCurrentDirectoryW(0, nullptr);
  if (size == 0) return std::wstring();
  std::wstring directory(size, L'\0');
  const DWORD length = GetCurrentDirectoryW(size, directory.data());
  if (length == 0 || length >= size) return std::wstring();
  directory.resize(length);
  return directory;
}

}  // namespace

PathEncoding ChoosePathEncoding(std::wstring_view path, UINT ansi_code_page) {
  std::string ignored;
  if (ansi_code_page != CP_UTF8 && ExactBytes(path, ansi_code_page, ignored)) {
    return PathEncoding{ansi_code_page};
  }
  return PathEncoding{CP_UTF8};
}

std::string NarrowPath(std::wstring_view path, PathEncoding encoding) {
  if (encoding.code_page == CP_UTF8) return Utf16ToWtf8(ToU16(path));
  std::string bytes;
  ExactBytes(path, encoding.code_page, bytes);
  return bytes;
}

std::wstring WidePath(std::string_view path, PathEncoding encoding) {
  if (encoding.code_page == CP_UTF8) return FromU16(Wtf8ToUtf16(path));
  return FromCodePage(path, encoding.code_page);
}

std::bitset<256> LeadBytes(PathEncoding encoding) {
  // GetCPInfo lists the lead bytes as inclusive ranges ended by two zero
  // bytes, and lists none for a single-byte code page; see
  // https://learn.microsoft.com/windows/win32/api/winnls/ns-winnls-cpinfo
  CPINFO info{};
  if (encoding.code_page == CP_UTF8 || !GetCPInfo(encoding.code_page, &info) ||
      info.MaxCharSize <= 1) {
    return std::bitset<256>();
  }
  return LeadBytesFromRanges(info.LeadByte, sizeof info.LeadByte);
}

PathSyntax DosSyntax(PathEncoding encoding) {
  PathSyntax syntax;
  syntax.style = PathSyntax::Style::kDos;
  syntax.lead_bytes = LeadBytes(encoding);
  return syntax;
}

std::wstring SystemPath(std::string_view path, PathEncoding encoding) {
  const std::u16string wide = ToU16(WidePath(path, encoding));
  const std::u16string current =
      IsFullyQualified(wide) ? std::u16string() : ToU16(CurrentDirectory());
  return FromU16(SystemPathForm(wide, current));
}

std::vector<std::string> Wtf8Arguments(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(Utf16ToWtf8(ToU16(argv[i])));
  return args;
}

std::wstring OwnExecutablePath() {
  // The buffer grows until the path fits with its terminator. A path cut
  // short comes back with the length of the buffer (on Windows XP without
  // a terminator), so only a shorter length is the whole path; see
  // https://learn.microsoft.com/windows/win32/api/libloaderapi/nf-libloaderapi-getmodulefilenamew
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const auto size = static_cast<DWORD>(buffer.size());
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), size);
    if (length == 0) return std::wstring();
    if (length < size) return std::wstring(buffer.data(), length);
    if (buffer.size() >= 1U << 17) return std::wstring();
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace varnel

// The run's path encoding on Windows, against the system's own code pages.
#include "platform/path_encoding-win32.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace varnel {
namespace {

struct ChoiceCase {
  const char* name;
  std::wstring path;
  UINT ansi_code_page;
  UINT chosen;  // the code page of the run, CP_UTF8 for generalized UTF-8
  std::string narrow;
};

void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class Win32PathEncodingTest : public testing::TestWithParam<ChoiceCase> {};

TEST_P(Win32PathEncodingTest, SpellsThePathExactlyOrInUtf8) {
  const ChoiceCase& c = GetParam();
  const PathEncoding encoding = ChoosePathEncoding(c.path, c.ansi_code_page);
  EXPECT_EQ(encoding.code_page, c.chosen);
  const std::string narrow = NarrowPath(c.path, encoding);
  EXPECT_EQ(narrow, c.narrow);
  EXPECT_EQ(WidePath(narrow, encoding), c.path);
  // The marker paths built on it come back as the folder's own.
  EXPECT_EQ(WidePath(narrow + "\\E5.$$$", encoding), c.path + L"\\E5.$$$");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, Win32PathEncodingTest, testing::Values(
    // Spelled exactly: the ANSI bytes, as the narrow calls had them.
    ChoiceCase{"AsciiIn1252", L"C:\\sms", 1252, 1252, "C:\\sms"},
    ChoiceCase{"LatinIn1252", L"C:\\Z\u00FCrich", 1252, 1252, "C:\\Z\xFCrich"},
    ChoiceCase{"Cp932SecondByte5C", L"C:\\dir\u8868", 932, 932, "C:\\dir\x95\x5C"},
    ChoiceCase{"FullwidthBackslashIn932", L"C:\\a\uFF3Cb", 932, 932, "C:\\a\x81\x5F" "b"},
    // Best fit: 1252 would write `o` for `ő`, `\` for a fullwidth `＼`, and
    // 932 `\` for the yen sign; each would name another folder.
    ChoiceCase{"BestFitO", L"C:\\Zo\u0151", 1252, CP_UTF8, "C:\\Zo\xC5\x91"},
    ChoiceCase{"BestFitBackslash", L"C:\\a\uFF3Cb", 1252, CP_UTF8, "C:\\a\xEF\xBC\xBC" "b"},
    ChoiceCase{"BestFitYenIn932", L"C:\\\u00A5", 932, CP_UTF8, "C:\\\xC2\xA5"},
    // Not spelled at all.
    ChoiceCase{"CyrillicIn1252", L"C:\\\u041E\u0442 SMS", 1252, CP_UTF8, "C:\\\xD0\x9E\xD1\x82 SMS"},
    ChoiceCase{"CjkIn1252", L"C:\\\u77ED\u4FE1", 1252, CP_UTF8, "C:\\\xE7\x9F\xAD\xE4\xBF\xA1"},
    ChoiceCase{"BeyondTheBmpIn932", L"C:\\sms \xD83D\xDCE8", 932, CP_UTF8, "C:\\sms \xF0\x9F\x93\xA8"},
    ChoiceCase{"LoneSurrogateIn1252", L"C:\\x\xD800", 1252, CP_UTF8, "C:\\x\xED\xA0\x80"},
    // The ANSI code page is UTF-8 itself ("Beta: Use Unicode UTF-8").
    ChoiceCase{"Utf8CodePageAscii", L"C:\\sms", CP_UTF8, CP_UTF8, "C:\\sms"},
    ChoiceCase{"Utf8CodePageCjk", L"C:\\\u77ED\u4FE1", CP_UTF8, CP_UTF8, "C:\\\xE7\x9F\xAD\xE4\xBF\xA1"}),
    [](const testing::TestParamInfo<ChoiceCase>& param) { return std::string(param.param.name); });
// clang-format on

TEST(Win32PathEncodingLeadBytesTest, OnlyADoubleByteCodePageHasLeadBytes) {
  EXPECT_EQ(LeadBytes(PathEncoding{1252}).count(), 0U);
  EXPECT_EQ(LeadBytes(PathEncoding{CP_UTF8}).count(), 0U);
  const std::bitset<256> cp932 = LeadBytes(PathEncoding{932});
  EXPECT_TRUE(cp932[0x81] && cp932[0x95] && cp932[0xE0] && cp932[0xFC]);
  EXPECT_FALSE(cp932[0x5C] || cp932[0x80] || cp932[0xA0] || cp932['\\'] || cp932[':']);
}

TEST(Win32SystemPathTest, TurnsTheRunsBytesIntoTheFormThatReachesTheFile) {
  const std::wstring long_name(250, L'd');
  EXPECT_EQ(SystemPath("C:\\\\E5.$$$", PathEncoding{1252}), L"C:\\E5.$$$");
  EXPECT_EQ(SystemPath("C:\\dir\x95\x5C\\E5.$$$", PathEncoding{932}), L"C:\\dir\u8868\\E5.$$$");
  EXPECT_EQ(SystemPath("C:\\Zo\xC5\x91\\E5.$$$", PathEncoding{CP_UTF8}), L"C:\\Zo\u0151\\E5.$$$");
  const std::string long_utf8 = "\xD0\x9E" + std::string(long_name.begin(), long_name.end());
  EXPECT_EQ(SystemPath("C:\\" + long_utf8 + "\\E5.$$$", PathEncoding{CP_UTF8}),
            L"\\\\?\\C:\\\u041E" + long_name + L"\\E5.$$$");
  // Relative: against the current directory.
  wchar_t current[32768];
  const DWORD length = GetCurrentDirectoryW(32768, current);
  ASSERT_GT(length, 0U);
  const std::wstring relative =
      SystemPath(std::string(long_name.begin(), long_name.end()), PathEncoding{CP_UTF8});
  EXPECT_EQ(relative.substr(0, 4), L"\\\\?\\") << "not the extended-length form";
  EXPECT_EQ(relative.substr(relative.size() - long_name.size() - 1), L"\\" + long_name);
}

TEST(Win32OwnExecutablePathTest, IsTheWholePathOfThisProgram) {
  const std::wstring path = OwnExecutablePath();
  ASSERT_GT(path.size(), 4U);
  EXPECT_EQ(path.substr(1, 2), L":\\");
  EXPECT_EQ(GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0U);
  EXPECT_NE(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
}  // namespace varnel

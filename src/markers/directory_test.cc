#include "markers/directory.h"

#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>

#include "markers/directory_model.h"

namespace varnel {
namespace {

struct DosCase {
  const char* name;
  const char* path;
  bool double_byte;
  const char* directory;
};

void PrintTo(const DosCase& c, std::ostream* os) {
  *os << testing::PrintToString(std::string(c.path)) << (c.double_byte ? " in cp932" : "");
}

class DosDirectoryTest : public testing::TestWithParam<DosCase> {};

TEST_P(DosDirectoryTest, CutsTheDirectory) {
  const DosCase& c = GetParam();
  EXPECT_EQ(DosDirectory(c.path, c.double_byte ? Cp932LeadBytes() : std::bitset<256>()),
            c.directory);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, DosDirectoryTest, testing::Values(
    DosCase{"Nested", R"(C:\Tools\Monitor\mon.exe)", false, R"(C:\Tools\Monitor)"},
    DosCase{"DriveRoot", R"(C:\mon.exe)", false, R"(C:\)"},
    DosCase{"Unc", R"(\\server\share\mon\mon.exe)", false, R"(\\server\share\mon)"},
    DosCase{"NameOnly", "mon.exe", false, ""},
    DosCase{"Empty", "", false, ""},
    DosCase{"DriveRelative", "C:mon.exe", false, "C:"},
    DosCase{"RootOfCurrentDrive", R"(\mon.exe)", false, R"(\)"},
    DosCase{"DoubleSeparatorFirst", R"(\\mon.exe)", false, R"(\\)"},
    DosCase{"TrailingSeparator", R"(C:\Tools\)", false, R"(C:\Tools)"},
    // A directory name ending in the double-byte character 0x95 0x5C: its
    // second byte is no delimiter, and the real separator after it is left off.
    DosCase{"Cp932DirEnds5C", "C:\\Dir\x95\x5C\\mon.exe", true, "C:\\Dir\x95\x5C"},
    DosCase{"Cp932DirIs5C", "C:\\\x95\x5C\\mon.exe", true, "C:\\\x95\x5C"},
    // The same bytes without double-byte support: 0x5C is a `\` that follows
    // a `\`, so the separator after it is kept.
    DosCase{"SingleByteDirIs5C", "C:\\\x95\x5C\\mon.exe", false, "C:\\\x95\x5C\\"},
    DosCase{"SingleByteDirEnds5C", "C:\\Dir\x95\x5C\\mon.exe", false, "C:\\Dir\x95\x5C\\"},
    // The character in the file name: the scan passes over both bytes.
    DosCase{"Cp932Name5C", "C:\\Dir\\mon\x95\x5C.exe", true, "C:\\Dir"},
    DosCase{"SingleByteName5C", "C:\\Dir\\mon\x95\x5C.exe", false, "C:\\Dir\\mon\x95"},
    // A lead byte as the very last byte stands alone.
    DosCase{"Cp932LeadByteLast", "C:\\Dir\\mon\x95", true, "C:\\Dir"}),
    [](const testing::TestParamInfo<DosCase>& param_info) { return param_info.param.name; });
// clang-format on

TEST(DosDirectoryModelTest, AgreesOnRandomPaths) {
  // Paths of delimiters, lead bytes and 0x5C second bytes in every order,
  // under random lead-byte tables and code page 932: a wrong keep or drop
  // of the delimiter, or a second byte taken for one, is a difference.
  // A fixed seed: the same paths every run, so a finding can be replayed.
  std::mt19937 random(20261212);  // NOLINT(cert-msc32-c,cert-msc51-cpp)
  const std::string alphabet = std::string("\\\\::a.\x95\x5C\x81\xE0\xFC\x5C") + '\0';
  for (int round = 0; round < 20000; ++round) {
    std::bitset<256> lead;
    if (round % 2 == 0) {
      lead = Cp932LeadBytes();
    } else {
      for (std::size_t b = 0; b < 256; ++b) lead[b] = random() % 4 == 0;
    }
    std::string path(random() % 12, ' ');
    for (char& byte : path) byte = alphabet[random() % alphabet.size()];
    ASSERT_EQ(DosDirectory(path, lead), DosDirectoryModel(path, lead))
        << testing::PrintToString(path);
  }
}

TEST(PosixDirectoryTest, CutsAtTheLastSlash) {
  EXPECT_EQ(PosixDirectory("/opt/varnel/varnel"), "/opt/varnel");
  EXPECT_EQ(PosixDirectory("/varnel"), "/");
  EXPECT_EQ(PosixDirectory("varnel"), "");
  EXPECT_EQ(PosixDirectory("/a b/c:d\\e/varnel"), "/a b/c:d\\e");
}

}  // namespace
}  // namespace varnel
